#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/dbf/core/ByteSource.h"

namespace kimset::dbf {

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
