#include "platform/dbf/change/RecordPatches.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

void RecordPatches::clear() {
    m_patches.clear();
    m_data.clear();
    m_pendingBytes.clear();
}

void RecordPatches::put(std::uint32_t record, std::uint32_t offset, const Bytes& bytes) {
    if (m_data.size() + bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw DbfError("Die Änderung an der Tabelle „" + m_table.name() +
                       "“ ist zu groß für einen Schritt.");
    m_patches.push_back({record, static_cast<std::uint16_t>(offset),
                         static_cast<std::uint16_t>(bytes.size()),
                         static_cast<std::uint32_t>(m_data.size())});
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    // Flag bytes (deletion mark, _NullFlags) may be changed again by later calls.
    if (bytes.size() == 1) m_pendingBytes[(std::uint64_t{record} << 32) | offset] = bytes[0];
}

std::uint8_t RecordPatches::flagByte(std::uint32_t record, std::uint32_t offset) const {
    if (auto it = m_pendingBytes.find((std::uint64_t{record} << 32) | offset);
        it != m_pendingBytes.end())
        return it->second;
    return m_table.recordData(record)[offset];
}

void RecordPatches::setFlagBit(std::uint32_t record, int bit, bool on) {
    const auto place = m_table.flagBit(bit);
    if (!place) return;
    const std::uint8_t old = flagByte(record, place->offset);
    const std::uint8_t now = on ? (old | place->mask) : (old & ~place->mask);
    if (now != old) put(record, place->offset, Bytes{now});
}

void RecordPatches::sortByRecord() {
    const auto byRecord = [](const Patch& a, const Patch& b) { return a.record < b.record; };
    if (!std::is_sorted(m_patches.begin(), m_patches.end(), byRecord))
        std::stable_sort(m_patches.begin(), m_patches.end(), byRecord);
}

std::optional<std::vector<std::uint32_t>> RecordPatches::records(std::size_t most) const {
    std::vector<std::uint32_t> records;
    for (const Patch& p : m_patches) {
        if (!records.empty() && records.back() == p.record) continue;
        if (records.size() == most) return std::nullopt;
        records.push_back(p.record);
    }
    return records;
}

void RecordPatches::dropUnchanged() {
    // Per record: its patches laid over what it holds give what it holds.
    std::deque<Patch> kept;
    Bytes record;
    for (auto it = m_patches.begin(); it != m_patches.end();) {
        const auto first = it;
        const std::uint8_t* stored = m_table.recordData(it->record);
        record.assign(stored, stored + m_table.recordLength());
        for (; it != m_patches.end() && it->record == first->record; ++it)
            std::copy_n(m_data.begin() + it->data, it->length, record.begin() + it->offset);
        if (!std::equal(record.begin(), record.end(), stored)) kept.insert(kept.end(), first, it);
    }
    m_patches = std::move(kept);
}

void RecordPatches::addOriginals(Journal::Ranges& ranges) const {
    Bytes span;
    for (auto it = m_patches.begin(); it != m_patches.end();) {
        const std::uint32_t record = it->record;
        std::uint32_t lo = it->offset, hi = lo + it->length;
        const auto first = it;
        for (; it != m_patches.end() && it->record == record; ++it) {
            lo = std::min<std::uint32_t>(lo, it->offset);
            hi = std::max<std::uint32_t>(hi, it->offset + it->length);
        }
        const std::uint8_t* original = m_table.recordData(record) + lo;
        span.assign(original, original + (hi - lo));
        for (auto p = first; p != it; ++p)
            std::copy_n(m_data.begin() + p->data, p->length, span.begin() + (p->offset - lo));
        ranges.add(0, recordOffset(record) + lo, original, span.data(), hi - lo);
    }
}

void RecordPatches::writeInto(File& file, File::Mapping* map) const {
    for (const Patch& p : m_patches) {
        const std::uint64_t at = recordOffset(p.record) + p.offset;
        if (map)
            storeValue(map->at(at), m_data.data() + p.data, p.length);
        else
            file.writeExact(at, m_data.data() + p.data, p.length);
    }
}

RecordPatches::Overlay::Overlay(const RecordPatches& patches)
    : m_owner(patches), m_pending(patches.m_patches.cbegin()) {}

void RecordPatches::Overlay::layOver(std::uint32_t record, Bytes& bytes) {
    const auto& patches = m_owner.m_patches;
    if (record <= m_last)
        m_pending = std::lower_bound(patches.cbegin(), patches.cend(), record,
                                     [](const Patch& p, std::uint32_t r) { return p.record < r; });
    m_last = record;
    while (m_pending != patches.cend() && m_pending->record < record) ++m_pending;
    for (; m_pending != patches.cend() && m_pending->record == record; ++m_pending)
        std::copy_n(m_owner.m_data.begin() + m_pending->data, m_pending->length,
                    bytes.begin() + m_pending->offset);
}

std::uint64_t RecordPatches::recordOffset(std::uint32_t record) const {
    return m_table.headerLength() + std::uint64_t{record - 1} * m_table.recordLength();
}

}  // namespace kimset::dbf
