#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/Value.h"

namespace kimset::dbf {

class File;
struct Field;

// The one writer of the bytes of a table header that change after the table
// is created: the record count, the date of the last update, the
// autoincrement counters and the table flags. Collects what a change sets and
// writes exactly those bytes, nothing else of the header.
class TableHeaderWriter {
  public:
    explicit TableHeaderWriter(bool visualFoxPro) : m_visualFoxPro(visualFoxPro) {}

    TableHeaderWriter& recordCount(std::uint32_t count);
    TableHeaderWriter& autoIncrementNext(const Field& field, std::int32_t next);
    TableHeaderWriter& tableFlags(std::uint8_t flags);
    // The date of the last update; Visual FoxPro counts the year modulo 100,
    // dBase from 1900.
    TableHeaderWriter& lastUpdate(const Date& date);

    void write(File& file) const;
    // The same bytes laid into a copy of the header (as the journal records
    // what a change writes).
    void applyTo(Bytes& header) const;
    void applyTo(std::uint8_t* header, std::size_t size) const;

    // The three date bytes as `visualFoxPro` tables store them.
    static void encodeLastUpdate(const Date& date, bool visualFoxPro, std::uint8_t* out);

  private:
    // Where the bytes go: the file, or a copy of the header.
    using Put =
        std::function<void(std::uint64_t at, const std::uint8_t* bytes, std::size_t length)>;
    // Hands each byte range this writer sets to `put`.
    void forEachRange(const Put& put) const;

    bool m_visualFoxPro;
    std::optional<std::uint32_t> m_recordCount;
    std::optional<std::uint8_t> m_tableFlags;
    std::optional<Date> m_lastUpdate;
    std::vector<std::pair<int, std::int32_t>> m_autoIncrement;  // descriptor, next value
};

}  // namespace kimset::dbf
