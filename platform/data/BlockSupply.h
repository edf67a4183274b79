#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kimset::data {

// Blocks of memory for a store that fills a great many of them in a row (the
// rows of a large result), made ready on a thread of their own: each page of a
// new block is touched there, so that what the system spends on giving the
// process fresh memory (a fault and a zeroed page, for every page) is spent
// beside the filling instead of in it. A few blocks are kept ready at a time.
class BlockSupply {
  public:
    explicit BlockSupply(std::size_t blockSize);
    // Stops the thread; the blocks not taken are freed.
    ~BlockSupply();
    BlockSupply(const BlockSupply&) = delete;
    BlockSupply& operator=(const BlockSupply&) = delete;

    std::size_t blockSize() const { return m_blockSize; }
    // A block of blockSize() bytes: one made ready, or, when none is ready
    // yet, a new one.
    std::unique_ptr<char[]> take();

  private:
    void prepare(std::stop_token stop);

    const std::size_t m_blockSize;
    std::mutex m_mutex;
    std::condition_variable_any m_taken;
    std::deque<std::unique_ptr<char[]>> m_ready;
    std::jthread m_thread;  // last: it starts once the rest is made
};

}  // namespace kimset::data
