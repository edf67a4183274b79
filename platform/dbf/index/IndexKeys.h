#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbf/bytes/Bytes.h"

namespace kimset::dbf {

// The entries of one tag, held flat: keys of the tag's fixed length side by
// side in one buffer, and one small slot per entry (its record number, where
// its key lies, and the key's first bytes for comparing) that is sorted in
// their stead. Nothing is allocated per entry, so a tag over a million
// records is built and ordered in a few buffers.
class IndexKeys {
  public:
    explicit IndexKeys(std::size_t keyLength) : m_keyLength(keyLength) {}

    void reserve(std::size_t count);
    // Adds an entry for `record` and returns its key's bytes, zeroed, for the
    // caller to fill.
    std::uint8_t* add(std::uint32_t record);

    // Puts the entries in tag order: by key bytes (unsigned), then by record.
    void sort();
    // Keeps the first entry of each run of equal keys (a UNIQUE tag).
    void keepFirstOfEachKey();

    std::size_t keyLength() const { return m_keyLength; }
    std::size_t size() const { return m_slots.size(); }
    bool empty() const { return m_slots.empty(); }
    // The key and record of entry `i` in the current order.
    const std::uint8_t* key(std::size_t i) const { return keyAt(m_slots[i].position); }
    std::uint32_t record(std::size_t i) const { return m_slots[i].record; }
    bool sameKey(std::size_t i, std::size_t j) const;
    // The first entry whose key equals the one before it, or size().
    std::size_t firstRepeatedKey() const;

  private:
    struct Slot {
        std::uint64_t prefix;  // the key's first 8 bytes, big-endian: decides most comparisons
        std::uint32_t record;
        std::uint32_t position;  // of the key in m_keys, in keys
    };
    const std::uint8_t* keyAt(std::uint32_t position) const {
        return m_keys.data() + std::size_t{position} * m_keyLength;
    }
    bool before(const Slot& a, const Slot& b) const;

    std::size_t m_keyLength;
    Bytes m_keys;
    std::vector<Slot> m_slots;
};

}  // namespace kimset::dbf
