#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "dbf/Bytes.h"
#include "dbf/DbfError.h"

namespace kimset::dbf {

// Bytes to parse, read by position: a file (File) or a buffer in memory
// (MemorySource), so that tables, index files and journals can be parsed
// without touching the disk.
class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // The name used in messages: the file's path.
    virtual std::string name() const = 0;
    virtual std::uint64_t size() const = 0;
    // Reads up to `length` bytes at `offset`; returns how many were there.
    virtual std::size_t readSome(std::uint64_t offset, void* buffer, std::size_t length) const = 0;

    // Reads exactly `length` bytes at `offset`; fewer available is an error.
    void readExact(std::uint64_t offset, void* buffer, std::size_t length) const {
        if (readSome(offset, buffer, length) != length)
            throw DbfError("Die Datei „" + name() + "“ endet unerwartet (Byte " +
                           std::to_string(offset) + ").");
    }
    Bytes read(std::uint64_t offset, std::size_t length) const {
        Bytes bytes(length);
        readExact(offset, bytes.data(), length);
        return bytes;
    }
};

// A byte source over a buffer it owns.
class MemorySource : public ByteSource {
  public:
    MemorySource(Bytes bytes, std::string name)
        : m_bytes(std::move(bytes)), m_name(std::move(name)) {}

    std::string name() const override { return m_name; }
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t readSome(std::uint64_t offset, void* buffer, std::size_t length) const override {
        if (offset >= m_bytes.size()) return 0;
        const std::size_t n = std::min<std::uint64_t>(length, m_bytes.size() - offset);
        std::memcpy(buffer, m_bytes.data() + offset, n);
        return n;
    }

  private:
    Bytes m_bytes;
    std::string m_name;
};

}  // namespace kimset::dbf
