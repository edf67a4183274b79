#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/data/BlockSupply.h"

namespace kimset::data {

// An array of `T` in chunks of a fixed size that never move: it grows
// without copying what it holds (as a deque does), with far fewer and larger
// allocations than a deque makes. Inserting and erasing in the middle move
// the elements after them. A chunk is plain memory the elements are copied
// into, which may come ready from a BlockSupply.
template <class T, std::size_t kChunkSize = 4096>
class ChunkedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

  public:
    static constexpr std::size_t kChunkBytes = kChunkSize * sizeof(T);

    std::size_t size() const { return m_size; }
    T& operator[](std::size_t i) { return chunk(i / kChunkSize)[i % kChunkSize]; }
    const T& operator[](std::size_t i) const { return chunk(i / kChunkSize)[i % kChunkSize]; }

    // New chunks are taken from `supply` (when its blocks are large
    // enough), or made here when it is null.
    void takeChunksFrom(BlockSupply* supply) {
        m_supply = supply && supply->blockSize() >= kChunkBytes ? supply : nullptr;
    }
    void push_back(const T& value) {
        if (m_size == m_chunks.size() * kChunkSize)
            m_chunks.push_back(m_supply ? m_supply->take()
                                        : std::make_unique_for_overwrite<char[]>(kChunkBytes));
        ::new (&(*this)[m_size]) T(value);
        ++m_size;
    }
    // Puts `values` before element `at`.
    void insert(std::size_t at, const std::vector<T>& values) {
        const std::size_t count = values.size();
        const std::size_t before = m_size;
        try {
            for (std::size_t i = 0; i < count; ++i) push_back(T());
        } catch (...) {
            erase(before, m_size - before);  // as it was: no cell shifted
            throw;
        }
        for (std::size_t i = m_size; i-- > at + count;) (*this)[i] = (*this)[i - count];
        for (std::size_t i = 0; i < count; ++i) (*this)[at + i] = values[i];
    }
    // Removes `count` elements from `at` on.
    void erase(std::size_t at, std::size_t count) {
        for (std::size_t i = at; i + count < m_size; ++i) (*this)[i] = (*this)[i + count];
        m_size -= count;
        m_chunks.resize((m_size + kChunkSize - 1) / kChunkSize);
    }
    // Empties the array and gives its memory back.
    void clear() {
        m_chunks.clear();
        m_chunks.shrink_to_fit();
        m_size = 0;
    }

  private:
    T* chunk(std::size_t c) const { return std::launder(reinterpret_cast<T*>(m_chunks[c].get())); }

    std::vector<std::unique_ptr<char[]>> m_chunks;
    std::size_t m_size = 0;
    BlockSupply* m_supply = nullptr;
};

}  // namespace kimset::data
