#pragma once
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace kimset::cli {

// Standard output through one buffer of its own, flushed as it fills and at
// the end, so that rows are printed while they are read. A write is a copy
// into the buffer: printing a million rows costs no call per character.
class Output {
  public:
    Output() : m_buffer(std::make_unique<char[]>(kSize)) {}
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(std::string_view text) {
        if (text.size() > kSize - m_used) {
            flush();
            if (text.size() > kSize) {
                std::fwrite(text.data(), 1, text.size(), stdout);
                return;
            }
        }
        std::memcpy(m_buffer.get() + m_used, text.data(), text.size());
        m_used += text.size();
    }
    void write(char c) {
        if (m_used == kSize) flush();
        m_buffer[m_used++] = c;
    }
    void flush() {
        std::fwrite(m_buffer.get(), 1, m_used, stdout);
        std::fflush(stdout);
        m_used = 0;
    }

  private:
    static constexpr std::size_t kSize = 1 << 16;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
};

}  // namespace kimset::cli
