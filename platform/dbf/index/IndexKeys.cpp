#include "dbf/index/IndexKeys.h"

#include <algorithm>
#include <cstring>

namespace kimset::dbf {

void IndexKeys::reserve(std::size_t count) {
    m_keys.reserve(count * m_keyLength);
    m_slots.reserve(count);
}

std::uint8_t* IndexKeys::add(std::uint32_t record) {
    const auto position = static_cast<std::uint32_t>(m_slots.size());
    m_keys.resize(m_keys.size() + m_keyLength, 0);
    m_slots.push_back({0, record, position});
    return m_keys.data() + std::size_t{position} * m_keyLength;
}

bool IndexKeys::before(const Slot& a, const Slot& b) const {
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
        for (std::size_t b = 0; b < sizeof prefix; ++b)
            prefix = (prefix << 8) | (b < head ? key[b] : 0);
        slot.prefix = prefix;
    }
    const auto less = [this](const Slot& a, const Slot& b) { return before(a, b); };
    // A column set to one value leaves its tag in record order: no sort needed.
    if (!std::is_sorted(m_slots.begin(), m_slots.end(), less))
        std::sort(m_slots.begin(), m_slots.end(), less);
}

bool IndexKeys::sameKey(std::size_t i, std::size_t j) const {
    return m_keyLength == 0 || std::memcmp(key(i), key(j), m_keyLength) == 0;
}

void IndexKeys::keepFirstOfEachKey() {
    const auto end =
        std::unique(m_slots.begin(), m_slots.end(), [this](const Slot& a, const Slot& b) {
            return m_keyLength == 0 ||
                   std::memcmp(keyAt(a.position), keyAt(b.position), m_keyLength) == 0;
        });
    m_slots.erase(end, m_slots.end());
}

std::size_t IndexKeys::firstRepeatedKey() const {
    for (std::size_t i = 1; i < size(); ++i)
        if (sameKey(i, i - 1)) return i;
    return size();
}

}  // namespace kimset::dbf
