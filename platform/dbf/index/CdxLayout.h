#pragma once
// The layout of compact compound index files (.cdx, .dcx), shared by the
// reader, the writer and the index check.
#include <cstddef>
#include <cstdint>

namespace kimset::dbf::cdx {

inline constexpr std::uint32_t kPageSize = 512;         // every node
inline constexpr std::uint32_t kHeaderSize = 1024;      // the file header and each tag's header
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;    // sibling link: none
inline constexpr std::size_t kExpressionPool = 0x200;   // key and FOR expressions in a header
inline constexpr std::uint64_t kChangeCounter = 8;      // big-endian count of changes, file header
inline constexpr std::size_t kLeafHeader = 24;          // node header of a leaf, masks included
inline constexpr std::size_t kInteriorHeader = 12;      // node header of an interior node

// Node attributes.
inline constexpr std::uint16_t kRootNode = 0x01;
inline constexpr std::uint16_t kLeafNode = 0x02;

// Header options.
inline constexpr std::uint8_t kUnique = 0x01;       // one entry per key, the first record's
inline constexpr std::uint8_t kNullableKey = 0x02;  // keys carry a leading NULL flag byte
inline constexpr std::uint8_t kCandidate = 0x04;    // a candidate (primary) key: values unique
inline constexpr std::uint8_t kHasFor = 0x08;
inline constexpr std::uint8_t kCompact = 0x20;
inline constexpr std::uint8_t kCompound = 0x40;
inline constexpr std::uint8_t kStructural = 0x80;

}  // namespace kimset::dbf::cdx
