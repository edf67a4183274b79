#pragma once
// The layout of the memo files beside FoxPro tables (.fpt, .dct) and of
// dBase's (.dbt), as named offsets. Integers are little-endian unless marked
// big-endian.
#include <cstddef>
#include <cstdint>

namespace kimset::dbf::memoLayout {

inline constexpr std::uint64_t kHeaderSize = 512;
inline constexpr std::size_t kFoxProNextFree = 0;    // u32 big-endian: the first unused block
inline constexpr std::size_t kFoxProBlockSize = 6;   // u16 big-endian
inline constexpr std::size_t kDBase4BlockSize = 20;  // u16
inline constexpr std::uint32_t kDBaseDefaultBlockSize = 512;  // dBase III, and IV when 0
// A FoxPro block starts with u32 big-endian type and u32 big-endian length;
// a dBase IV block with the marker below and u32 length (header included).
inline constexpr std::size_t kBlockHeaderSize = 8;
inline constexpr std::size_t kBlockType = 0;
inline constexpr std::size_t kBlockLength = 4;
inline constexpr std::uint32_t kTextBlock = 1;  // FoxPro's type of M memos, binary ones too
// FoxPro keeps its files below 2 GiB, where its lock bytes lie.
inline constexpr std::uint64_t kFoxProMaxSize = 0x7FFFFFFF;
inline constexpr std::uint32_t kDBase4BlockMarker = 0x0008FFFF;
inline constexpr std::uint8_t kDBase3End = 0x1A;  // dBase III memos end with it

}  // namespace kimset::dbf::memoLayout
