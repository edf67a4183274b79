#pragma once
// The layout of compact compound index files (.cdx, .dcx) as named offsets,
// shared by the reader, the writer, the creator and the index check. The file
// starts with a header whose tree is the tag directory (tag names pointing at
// the tags' headers); every tag has a header of the same form and a tree of
// 512-byte nodes. Integers are little-endian unless marked big-endian.
#include <cstddef>
#include <cstdint>

namespace kimset::dbf::cdx {

inline constexpr std::uint32_t kPageSize = 512;           // every node
inline constexpr std::uint32_t kHeaderSize = 1024;        // the file header and each tag's header
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;      // sibling link: none
inline constexpr std::uint16_t kDirectoryKeyLength = 10;  // tag names, blank-padded

// A header (the file's or a tag's).
inline constexpr std::size_t kRootNode = 0x00;              // u32: offset of the tree's root
inline constexpr std::size_t kFreeList = 0x04;              // u32, file header: first free page
inline constexpr std::size_t kChangeCounter = 0x08;         // u32 big-endian, file header: changes
inline constexpr std::size_t kKeyLength = 0x0C;             // u16
inline constexpr std::size_t kOptions = 0x0E;               // u8, the options below
inline constexpr std::size_t kSignature = 0x0F;             // u8, 1
inline constexpr std::size_t kCollation = 0x1EE;            // 8 bytes: name, NUL-padded
inline constexpr std::size_t kCollationSize = 8;            // no name: MACHINE
inline constexpr std::size_t kDescending = 0x1F6;           // u16, non-zero: descending order
inline constexpr std::size_t kForPosition = 0x1F8;          // u16, in the expression pool
inline constexpr std::size_t kForLength = 0x1FA;            // u16, the NUL included
inline constexpr std::size_t kKeyPosition = 0x1FC;          // u16, in the expression pool
inline constexpr std::size_t kKeyExpressionLength = 0x1FE;  // u16, the NUL included
inline constexpr std::size_t kExpressionPool = 0x200;       // key and FOR expressions, to the end

// Header options.
inline constexpr std::uint8_t kUnique = 0x01;       // one entry per key, the first record's
inline constexpr std::uint8_t kNullableKey = 0x02;  // keys carry a leading NULL flag byte
inline constexpr std::uint8_t kCandidate = 0x04;    // a candidate (primary) key: values unique
inline constexpr std::uint8_t kHasFor = 0x08;
inline constexpr std::uint8_t kCompact = 0x20;
inline constexpr std::uint8_t kCompound = 0x40;
inline constexpr std::uint8_t kStructural = 0x80;

// The free list: from the file header's kFreeList, each free page holds the
// offset of the next in its first four bytes (u32); 0 or kNoPage ends it.
inline constexpr std::size_t kFreeLink = 0;

// Every node.
inline constexpr std::size_t kNodeAttributes = 0;  // u16, the attributes below
inline constexpr std::size_t kNodeKeyCount = 2;    // u16
inline constexpr std::size_t kNodeLeft = 4;        // u32: left sibling or kNoPage
inline constexpr std::size_t kNodeRight = 8;       // u32: right sibling or kNoPage

// Node attributes.
inline constexpr std::uint16_t kRoot = 0x01;
inline constexpr std::uint16_t kLeaf = 0x02;

// A leaf: the free space, the masks and bit counts of its packed entries, the
// entries from kLeafHeader on, their key bytes from the end of the page down.
inline constexpr std::size_t kLeafFreeSpace = 12;      // u16
inline constexpr std::size_t kLeafRecordMask = 14;     // u32
inline constexpr std::size_t kLeafDuplicateMask = 18;  // u8
inline constexpr std::size_t kLeafTrailMask = 19;      // u8
inline constexpr std::size_t kLeafRecordBits = 20;     // u8
inline constexpr std::size_t kLeafDuplicateBits = 21;  // u8
inline constexpr std::size_t kLeafTrailBits = 22;      // u8
inline constexpr std::size_t kLeafEntryBytes = 23;     // u8: bytes per packed entry
inline constexpr std::size_t kLeafHeader = 24;

// An interior node: entries from kInteriorHeader on, each the key (key length
// bytes), then u32 big-endian record number and u32 big-endian child offset.
inline constexpr std::size_t kInteriorHeader = 12;
inline constexpr std::size_t kInteriorRecord = 0;    // after the key: u32 big-endian record
inline constexpr std::size_t kInteriorChild = 4;     // after the key: u32 big-endian child node
inline constexpr std::size_t kInteriorPointers = 8;  // record number and child after the key
inline constexpr std::size_t interiorEntrySize(std::size_t keyLength) {
    return keyLength + kInteriorPointers;
}

}  // namespace kimset::dbf::cdx
