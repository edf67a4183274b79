#include "platform/dbf/table/TableHeaderWriter.h"

#include <algorithm>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Field.h"
#include "platform/dbf/table/TableLayout.h"

namespace kimset::dbf {

using namespace dbfLayout;

TableHeaderWriter& TableHeaderWriter::recordCount(std::uint32_t count) {
    m_recordCount = count;
    return *this;
}

TableHeaderWriter& TableHeaderWriter::autoIncrementNext(const Field& field, std::int32_t next) {
    m_autoIncrement.emplace_back(field.descriptorIndex, next);
    return *this;
}

TableHeaderWriter& TableHeaderWriter::tableFlags(std::uint8_t flags) {
    m_tableFlags = flags;
    return *this;
}

TableHeaderWriter& TableHeaderWriter::lastUpdate(const Date& date) {
    m_lastUpdate = date;
    return *this;
}

void TableHeaderWriter::encodeLastUpdate(const Date& date, bool visualFoxPro, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(visualFoxPro ? date.year % 100 : date.year - 1900);
    out[1] = static_cast<std::uint8_t>(date.month);
    out[2] = static_cast<std::uint8_t>(date.day);
}

void TableHeaderWriter::write(File& file) const {
    forEachRange([&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
        file.writeExact(at, bytes, length);
    });
}

void TableHeaderWriter::applyTo(Bytes& header) const { applyTo(header.data(), header.size()); }

void TableHeaderWriter::applyTo(std::uint8_t* header, std::size_t size) const {
    forEachRange([&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
        if (at + length <= size) std::copy(bytes, bytes + length, header + at);
    });
}

void TableHeaderWriter::forEachRange(const Put& put) const {
    if (m_recordCount) {
        std::uint8_t count[4];
        writeLE32(count, *m_recordCount);
        put(kRecordCount, count, sizeof count);
    }
    for (const auto& [descriptor, next] : m_autoIncrement) {
        std::uint8_t value[4];
        writeLE32(value, static_cast<std::uint32_t>(next));
        put(descriptorAt(static_cast<std::uint64_t>(descriptor)) + kAutoIncrementNext, value,
            sizeof value);
    }
    if (m_tableFlags) put(kTableFlags, &*m_tableFlags, 1);
    if (m_lastUpdate) {
        std::uint8_t date[3];
        encodeLastUpdate(*m_lastUpdate, m_visualFoxPro, date);
        put(kLastUpdate, date, sizeof date);
    }
}

}  // namespace kimset::dbf
