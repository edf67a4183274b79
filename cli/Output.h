#pragma once
#include <cstring>
#include <memory>
#include <string_view>

#include "cli/StandardStream.h"

namespace kimset::cli {

// Standard output (or error) through one buffer of its own, flushed as it
// fills and at the end, so that rows are printed while they are read. A write
// is a copy into the buffer: printing a million rows costs no call per
// character. Remembers whether anything could not be written.
class Output {
  public:
    explicit Output(StandardStream stream = StandardStream::Output)
        : m_stream(stream), m_buffer(std::make_unique<char[]>(kSize)) {}
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(std::string_view text) {
        if (text.size() > kSize - m_used) {
            flush();
            if (text.size() > kSize) {
                m_failed = !writeStandard(m_stream, text) || m_failed;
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
        m_failed = !writeStandard(m_stream, std::string_view(m_buffer.get(), m_used)) || m_failed;
        m_used = 0;
    }
    // Whether some output could not be written (a full disk, a closed pipe).
    bool failed() const { return m_failed; }

  private:
    static constexpr std::size_t kSize = 1 << 16;
    StandardStream m_stream;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
    bool m_failed = false;
};

}  // namespace kimset::cli
