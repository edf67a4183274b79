#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace kimset::cli {

// Standard output through one buffer of its own, flushed as it fills and at
// the end, so that rows are printed while they are read.
class Output {
  public:
    Output() = default;
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(std::string_view text) {
        m_buffer += text;
        if (m_buffer.size() >= kFlushAt) flush();
    }
    void write(char c) {
        m_buffer += c;
        if (m_buffer.size() >= kFlushAt) flush();
    }
    void flush() {
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout);
        std::fflush(stdout);
        m_buffer.clear();
    }

  private:
    static constexpr std::size_t kFlushAt = 1 << 16;
    std::string m_buffer;
};

}  // namespace kimset::cli
