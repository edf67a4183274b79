/*
 * Collects index entries as runs of consecutive records sharing one key, puts them in order and
 * answers lookups by entry number. Both forms of add() append to m_keys and m_slots; sort() then
 * moves only the slots, whose positions still lead to their unmoved keys. Lookups by entry number
 * go through slotOf(), which finds the run by a table built on demand, so whatever changes slots
 * or run lengths has to clear m_firstEntries. keepFirstOfEachKey() and firstRepeatedKey() compare
 * neighbours only and so need sort() first.
 */
#include "platform/dbf/cdx/IndexKeys.h"

#include <algorithm>
#include <cstring>

namespace kimset::dbf {

void IndexKeys::reserve(std::size_t count) {
    m_keys.reserve(count * m_keyLength);
    m_slots.reserve(count);
}

// Growing m_keys may move it, so the returned pointer holds only until the next add.
std::uint8_t* IndexKeys::add(std::uint32_t record) {
    const std::uint32_t position = m_keyCount++;
    m_keys.resize(std::size_t{m_keyCount} * m_keyLength);  // the new key zeroed
    m_slots.push_back({0, record, position});
    // Lengths are looked up by key position, so once the table exists each new key needs its
    // element.
    if (!m_runLengths.empty()) m_runLengths.push_back(1);
    m_firstEntries.clear();
    ++m_size;
    m_runKey = position;
    m_runOpen = true;
    return m_keys.data() + std::size_t{position} * m_keyLength;
}

void IndexKeys::add(std::uint32_t first, std::uint32_t count, KeyId key) {
    if (count == 0) return;
    // With record 5 alone in the open run of key 0, add(6, 3, 0) continues it, as 5 + 1 == 6, and
    // the run's length becomes 4.
    const bool continues =
        m_runOpen && m_runKey == key && m_slots.back().record + runLength(m_slots.back()) == first;
    if (!continues) {
        // A run of its own, with its own copy of the key.
        std::uint8_t* bytes = add(first);
        std::copy_n(m_keys.data() + std::size_t{key} * m_keyLength, m_keyLength, bytes);
        // add(first) set this to the copy's position; the caller's id lets a next call with that
        // id extend the run.
        m_runKey = key;
        if (--count == 0) return;
    }
    if (m_runLengths.empty()) m_runLengths.assign(m_keyCount, 1);
    m_runLengths[m_slots.back().position] += count;
    m_firstEntries.clear();
    m_size += count;
}

bool IndexKeys::before(const Slot& a, const Slot& b) const {
    // For keys of at most 8 bytes equal prefixes mean equal keys, and the record decides.
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (m_keyLength > sizeof a.prefix) {
        const int order =
            std::memcmp(keyAt(a.position) + sizeof a.prefix, keyAt(b.position) + sizeof a.prefix,
                        m_keyLength - sizeof a.prefix);
        if (order != 0) return order < 0;
    }
    return a.record < b.record;
}

void IndexKeys::sort() {
    const std::size_t head = std::min(m_keyLength, sizeof(std::uint64_t));
    for (auto& slot : m_slots) {
        const std::uint8_t* key = keyAt(slot.position);
        std::uint64_t prefix = 0;
        for (std::size_t b = 0; b < head; ++b) prefix = (prefix << 8) | key[b];
        // Short keys are aligned left: the bytes 41 42 give 0x4142 << 48. A key of no bytes is set
        // apart because shifting by all 64 bits is undefined.
        slot.prefix = head == 0 ? 0 : prefix << (8 * (sizeof prefix - head));
    }
    const auto less = [this](const Slot& a, const Slot& b) { return before(a, b); };
    // A column set to one value leaves its tag in record order: no sort needed.
    if (!std::is_sorted(m_slots.begin(), m_slots.end(), less))
        std::sort(m_slots.begin(), m_slots.end(), less);
    m_firstEntries.clear();
    // After sorting, the last slot need not be the run added last, so it must not grow.
    m_runOpen = false;
}

bool IndexKeys::sameKey(const Slot& a, const Slot& b) const {
    return m_keyLength == 0 || a.position == b.position ||
           std::memcmp(keyAt(a.position), keyAt(b.position), m_keyLength) == 0;
}

void IndexKeys::keepFirstOfEachKey() {
    m_slots.erase(std::unique(m_slots.begin(), m_slots.end(),
                              [this](const Slot& a, const Slot& b) { return sameKey(a, b); }),
                  m_slots.end());
    m_runLengths.clear();  // each key's first record alone
    m_firstEntries.clear();
    m_size = m_slots.size();
    m_runOpen = false;
}

std::size_t IndexKeys::slotOf(std::size_t i) const {
    if (m_runLengths.empty()) return i;
    if (m_firstEntries.empty()) {
        m_firstEntries.reserve(m_slots.size());
        std::size_t entry = 0;
        for (const Slot& slot : m_slots) {
            m_firstEntries.push_back(entry);
            entry += runLength(slot);
        }
        m_lastSlot = 0;
    }
    // Mostly the entry next to the one asked for last.
    const auto holds = [&](std::size_t s) {
        return s < m_slots.size() && i >= m_firstEntries[s] &&
               i - m_firstEntries[s] < runLength(m_slots[s]);
    };
    // At slot 0 the last candidate wraps to the largest size_t, which the size check in holds()
    // turns away.
    for (const std::size_t s : {m_lastSlot, m_lastSlot + 1, m_lastSlot - 1})
        if (holds(s)) return m_lastSlot = s;
    // The run before the first one starting past `i` holds it: with starts 0, 4, 5 and i = 3 that
    // is slot 0.
    const auto after = std::upper_bound(m_firstEntries.begin(), m_firstEntries.end(), i);
    return m_lastSlot = static_cast<std::size_t>(after - m_firstEntries.begin()) - 1;
}

std::uint32_t IndexKeys::record(std::size_t i) const {
    const std::size_t s = slotOf(i);
    const std::size_t inRun = m_runLengths.empty() ? 0 : i - m_firstEntries[s];
    return m_slots[s].record + static_cast<std::uint32_t>(inRun);
}

bool IndexKeys::sameKey(std::size_t i, std::size_t j) const {
    const Slot& a = m_slots[slotOf(i)];
    return sameKey(a, m_slots[slotOf(j)]);
}

std::size_t IndexKeys::firstRepeatedKey() const {
    std::size_t entry = 0;
    for (std::size_t s = 0; s < m_slots.size(); ++s) {
        if (s > 0 && sameKey(m_slots[s], m_slots[s - 1])) return entry;
        // A longer run repeats its key at its own second entry: after two single entries with
        // other keys, a run of three gives 3.
        if (runLength(m_slots[s]) > 1) return entry + 1;
        entry += runLength(m_slots[s]);
    }
    return m_size;
}

std::uint32_t IndexKeys::maxRecord() const {
    std::uint32_t max = 0;
    for (const Slot& slot : m_slots) max = std::max(max, slot.record + runLength(slot) - 1);
    return max;
}

}  // namespace kimset::dbf
