#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/dbf/change/Journal.h"
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/os/File.h"

namespace kimset::dbf {

class Table;

// Bytes a change writes into records the table holds, in the order they were
// given: each checked change of a field or a flag, kept until commit.
class RecordPatches {
    // Bytes to write into an existing record; the data sits in m_data.
    struct Patch {
        std::uint32_t record;
        std::uint16_t offset;  // inside the record
        std::uint16_t length;
        std::uint32_t data;
    };

  public:
    explicit RecordPatches(const Table& table) : m_table(table) {}

    bool empty() const { return m_patches.empty(); }
    void clear();
    // Bytes to write into record `record` from `offset` on.
    void put(std::uint32_t record, std::uint32_t offset, const Bytes& bytes);
    // A flag byte (deletion mark, _NullFlags) as the patches leave it.
    std::uint8_t flagByte(std::uint32_t record, std::uint32_t offset) const;
    // Sets or clears bit `bit` of the record's _NullFlags (nothing for -1).
    void setFlagBit(std::uint32_t record, int bit, bool on);
    // Where the next bytes put go in data(): a memo's block number is filled in there later.
    std::size_t nextDataAt() const { return m_data.size(); }
    std::uint8_t* data() { return m_data.data(); }

    // In record order, later changes of the same bytes after earlier ones.
    void sortByRecord();
    // Drops what would write the bytes a record holds already (read under the locks).
    void dropUnchanged();
    std::uint32_t firstRecord() const { return m_patches.front().record; }
    // The records patched, once each in record order (after sortByRecord),
    // or nothing where there are more than `most`.
    std::optional<std::vector<std::uint32_t>> records(std::size_t most) const;
    std::uint32_t lastRecord() const { return m_patches.back().record; }
    // Journals, per record, the span of its changes before and after.
    void addOriginals(Journal::Ranges& ranges) const;
    // Writes the patches, through `map` where the records are mapped.
    void writeInto(File& file, File::Mapping* map) const;
    // Room the journal needs for the patches.
    std::size_t journalBytes() const { return m_patches.size() * 24 + 2 * m_data.size(); }

    // Lays the patches over records asked for in ascending order (and again
    // from the start), walking along them.
    class Overlay {
      public:
        explicit Overlay(const RecordPatches& patches);
        void layOver(std::uint32_t record, Bytes& bytes);

      private:
        const RecordPatches& m_owner;
        std::deque<Patch>::const_iterator m_pending;  // the first patch past the last record
        std::uint32_t m_last = 0;
    };

    // One store of 1, 2, 4 or 8 bytes into the mapped table, so that a kill
    // never leaves such a value half written: a rollback takes it for ours
    // only when it is wholly ours.
    // Inline: a fill stores one value a record, a million times.
    static void storeValue(std::uint8_t* to, const std::uint8_t* from, std::size_t length) {
        switch (length) {
            case 1:
                std::memcpy(to, from, 1);
                break;
            case 2:
                std::memcpy(to, from, 2);
                break;
            case 4:
                std::memcpy(to, from, 4);
                break;
            case 8:
                std::memcpy(to, from, 8);
                break;
            default:
                std::memcpy(to, from, length);
        }
    }

  private:
    std::uint64_t recordOffset(std::uint32_t record) const;

    const Table& m_table;
    friend class Overlay;
    std::deque<Patch> m_patches;  // a deque: millions of rows must not be moved as it grows
    Bytes m_data;
    std::unordered_map<std::uint64_t, std::uint8_t> m_pendingBytes;  // record << 32 | offset
};

}  // namespace kimset::dbf
