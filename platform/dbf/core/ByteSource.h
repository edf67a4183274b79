#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/DbfError.h"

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

}  // namespace kimset::dbf
