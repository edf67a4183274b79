#include "platform/data/BlockSupply.h"

#include <new>

namespace kimset::data {

namespace {

// Blocks kept ready ahead of the store.
constexpr std::size_t kAhead = 4;
// The smallest page size of the systems the program runs on: touching one
// byte in each such stretch touches every page.
constexpr std::size_t kPage = 4096;

}  // namespace

BlockSupply::BlockSupply(std::size_t blockSize)
    : m_blockSize(blockSize), m_thread([this](std::stop_token stop) { prepare(stop); }) {}

BlockSupply::~BlockSupply() {
    m_thread.request_stop();
    m_thread.join();
}

std::unique_ptr<char[]> BlockSupply::take() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_ready.empty()) {
            auto block = std::move(m_ready.front());
            m_ready.pop_front();
            m_taken.notify_one();
            return block;
        }
    }
    return std::make_unique_for_overwrite<char[]>(m_blockSize);
}

void BlockSupply::prepare(std::stop_token stop) {
    while (true) {
        {
            std::unique_lock lock(m_mutex);
            // (The wait gives the condition, not the stop: a stop with room
            // left would otherwise make one more block, up to kAhead.)
            if (!m_taken.wait(lock, stop, [this] { return m_ready.size() < kAhead; }) ||
                stop.stop_requested())
                return;
        }
        std::unique_ptr<char[]> block;
        try {
            block = std::make_unique_for_overwrite<char[]>(m_blockSize);
        } catch (const std::bad_alloc&) {
            return;  // take() makes its blocks itself, and reports the shortage
        }
        for (std::size_t i = 0; i < m_blockSize; i += kPage) block[i] = 0;
        std::lock_guard lock(m_mutex);
        m_ready.push_back(std::move(block));
    }
}

}  // namespace kimset::data
