#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace kimset::data {

// An array of `T` in chunks of a fixed, power-of-two size that never move: it
// grows without copying what it holds (as a deque does), with far fewer and
// larger allocations than a deque makes and an index found by a shift.
// Inserting and erasing in the middle move the elements after them.
template <class T, std::size_t kChunkSize = 4096>
class ChunkedArray {
    static_assert((kChunkSize & (kChunkSize - 1)) == 0);

  public:
    std::size_t size() const { return m_size; }
    T& operator[](std::size_t i) { return m_chunks[i / kChunkSize][i % kChunkSize]; }
    const T& operator[](std::size_t i) const { return m_chunks[i / kChunkSize][i % kChunkSize]; }

    void push_back(const T& value) {
        if (m_size == m_chunks.size() * kChunkSize)
            m_chunks.push_back(std::make_unique_for_overwrite<T[]>(kChunkSize));
        (*this)[m_size++] = value;
    }
    // Puts `values` before element `at`.
    void insert(std::size_t at, const std::vector<T>& values) {
        const std::size_t count = values.size();
        for (std::size_t i = 0; i < count; ++i) push_back(T());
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
    std::vector<std::unique_ptr<T[]>> m_chunks;
    std::size_t m_size = 0;
};

}  // namespace kimset::data
