#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dbf/core/Bytes.h"

namespace kimset::dbf {

// The entries of one tag, held flat: keys of the tag's fixed length side by
// side in one buffer, and one small slot per run of entries (its first
// record number, where its key lies, and the key's first bytes for
// comparing) that is sorted in their stead. A run is consecutive records
// with one key, as a column set to one value leaves them; otherwise a run is
// one entry. Nothing is allocated per entry, so a tag over a million records
// is built and ordered in a few buffers.
class IndexKeys {
  public:
    // Names a key held, for entries that share it.
    using KeyId = std::uint32_t;

    explicit IndexKeys(std::size_t keyLength) : m_keyLength(keyLength) {}

    void reserve(std::size_t count);
    // Adds an entry for `record` and returns its key's bytes, zeroed, for the
    // caller to fill.
    std::uint8_t* add(std::uint32_t record);
    // The key of the entry added last by add(record).
    KeyId lastKey() const { return m_keyCount - 1; }
    // Adds entries for the `count` records from `first` on, all with a key
    // added before. Records are added in ascending order.
    void add(std::uint32_t first, std::uint32_t count, KeyId key);

    // Puts the entries in tag order: by key bytes (unsigned), then by record.
    void sort();
    // Keeps the first entry of each run of equal keys (a UNIQUE tag).
    void keepFirstOfEachKey();

    std::size_t keyLength() const { return m_keyLength; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // The key and record of entry `i` in the order sort() left; fastest when
    // asked for in ascending order.
    const std::uint8_t* key(std::size_t i) const { return keyAt(m_slots[slotOf(i)].position); }
    std::uint32_t record(std::size_t i) const;
    bool sameKey(std::size_t i, std::size_t j) const;
    // The entries in the order sort() left, as runs: records first, first +
    // 1, ... (count of them), all with one key.
    struct Run {
        const std::uint8_t* key;
        std::uint32_t first;
        std::uint32_t count;
    };
    std::size_t runCount() const { return m_slots.size(); }
    Run run(std::size_t s) const {
        return {keyAt(m_slots[s].position), m_slots[s].record, runLength(m_slots[s])};
    }
    // The first entry whose key equals the one before it, or size().
    std::size_t firstRepeatedKey() const;
    // The largest record number of the entries; 0 when there are none.
    std::uint32_t maxRecord() const;

  private:
    struct Slot {
        std::uint64_t prefix;    // the key's first 8 bytes, big-endian: decides most comparisons
        std::uint32_t record;    // the first of the run
        std::uint32_t position;  // of the key in m_keys, in keys; a run's own
    };
    const std::uint8_t* keyAt(std::uint32_t position) const {
        return m_keys.data() + std::size_t{position} * m_keyLength;
    }
    std::uint32_t runLength(const Slot& slot) const {
        return m_runLengths.empty() ? 1 : m_runLengths[slot.position];
    }
    bool before(const Slot& a, const Slot& b) const;
    bool sameKey(const Slot& a, const Slot& b) const;
    // The slot holding entry `i`.
    std::size_t slotOf(std::size_t i) const;

    std::size_t m_keyLength;
    Bytes m_keys;  // m_keyCount keys
    std::uint32_t m_keyCount = 0;
    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_runLengths;  // per key; empty while every run is one entry
    // Per slot its first entry, while some run is longer than one; made when asked.
    mutable std::vector<std::size_t> m_firstEntries;
    std::size_t m_size = 0;
    KeyId m_runKey = 0;                  // the key the last run was added with
    bool m_runOpen = false;              // whether the last run may grow
    mutable std::size_t m_lastSlot = 0;  // where the last entry asked for lay
};

}  // namespace kimset::dbf
