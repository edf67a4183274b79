#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dbf/core/Bytes.h"

namespace kimset::dbf {

// A bounds-checked reader over bytes with a sticky failure: a read past the
// end yields zeros and marks the cursor failed, so a parser decodes a whole
// structure and checks ok() once. Never reads outside [data, data + size).
class ByteCursor {
  public:
    ByteCursor(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit ByteCursor(const Bytes& bytes) : ByteCursor(bytes.data(), bytes.size()) {}

    bool ok() const { return m_ok; }
    std::size_t size() const { return m_size; }
    std::size_t position() const { return m_position; }
    std::size_t remaining() const { return m_size - m_position; }
    // Whether `length` more bytes are there (without failing).
    bool has(std::size_t length) const { return m_ok && length <= remaining(); }

    // Moves to `position`; past the end fails.
    ByteCursor& seek(std::size_t position) {
        if (!m_ok || position > m_size) return fail();
        m_position = position;
        return *this;
    }
    ByteCursor& skip(std::size_t length) {
        if (!has(length)) return fail();
        m_position += length;
        return *this;
    }
    // The next `length` bytes, or nullptr (and failed) when they are not there.
    const std::uint8_t* take(std::size_t length) {
        if (!has(length)) {
            fail();
            return nullptr;
        }
        const std::uint8_t* at = m_data + m_position;
        m_position += length;
        return at;
    }

    std::uint8_t u8() {
        const auto* p = take(1);
        return p ? p[0] : 0;
    }
    std::uint16_t le16() {
        const auto* p = take(2);
        return p ? readLE16(p) : 0;
    }
    std::uint32_t le32() {
        const auto* p = take(4);
        return p ? readLE32(p) : 0;
    }
    std::uint64_t le64() {
        const auto* p = take(8);
        return p ? readLE64(p) : 0;
    }
    std::uint16_t be16() {
        const auto* p = take(2);
        return p ? readBE16(p) : 0;
    }
    std::uint32_t be32() {
        const auto* p = take(4);
        return p ? readBE32(p) : 0;
    }
    // `length` bytes as text, or empty (and failed).
    std::string text(std::size_t length) {
        const auto* p = take(length);
        return p ? std::string(reinterpret_cast<const char*>(p), length) : std::string();
    }

    // The same reads at an absolute position, leaving the cursor after them.
    std::uint8_t u8At(std::size_t position) { return seek(position).u8(); }
    std::uint16_t le16At(std::size_t position) { return seek(position).le16(); }
    std::uint32_t le32At(std::size_t position) { return seek(position).le32(); }
    std::uint32_t be32At(std::size_t position) { return seek(position).be32(); }

    // Marks the cursor failed, e.g. when a decoded value is out of range.
    ByteCursor& fail() {
        m_ok = false;
        return *this;
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
    bool m_ok = true;
};

}  // namespace kimset::dbf
