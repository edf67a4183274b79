#pragma once
// The layout of FoxPro table files (.dbf, .dbc), as named offsets (their
// memo files' in memo/MemoLayout.h). Integers are little-endian unless
// marked big-endian.
#include <cstddef>
#include <cstdint>

namespace kimset::dbf::dbfLayout {

// The fixed header at the start of the file.
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kVersion = 0;        // u8, see the versions below
inline constexpr std::size_t kLastUpdate = 1;     // u8 year, month, day
inline constexpr std::size_t kRecordCount = 4;    // u32
inline constexpr std::size_t kHeaderLength = 8;   // u16: where the records start
inline constexpr std::size_t kRecordLength = 10;  // u16, the deletion flag included
inline constexpr std::size_t kTableFlags = 28;    // u8
inline constexpr std::size_t kCodePageMark = 29;  // u8

// Versions (byte 0).
inline constexpr std::uint8_t kVisualFoxPro = 0x30;
inline constexpr std::uint8_t kVisualFoxProAutoIncrement = 0x31;
inline constexpr std::uint8_t kVisualFoxProVarchar = 0x32;
inline constexpr std::uint8_t kDBase3 = 0x03;  // also FoxPro 2 without memo
inline constexpr std::uint8_t kDBase3Memo = 0x83;
inline constexpr std::uint8_t kDBase4Memo = 0x8B;
inline constexpr std::uint8_t kFoxBaseMemo = 0xF5;  // FoxPro 2 with memo

// Table flags (byte 28).
inline constexpr std::uint8_t kHasStructuralIndex = 0x01;
inline constexpr std::uint8_t kIsDatabaseContainer = 0x04;

// Field descriptors follow the fixed header, one per field, ended by the
// terminator; Visual FoxPro tables then hold the database container backlink.
inline constexpr std::size_t kDescriptorSize = 32;
inline constexpr std::size_t kFieldName = 0;  // 11 bytes, NUL-padded
inline constexpr std::size_t kFieldNameSize = 11;
inline constexpr std::size_t kFieldType = 11;          // u8, a FieldType letter
inline constexpr std::size_t kFieldOffset = 12;        // u32, inside the record (Visual FoxPro)
inline constexpr std::size_t kFieldLength = 16;        // u8 (dBase character fields: u16)
inline constexpr std::size_t kFieldDecimals = 17;      // u8
inline constexpr std::size_t kFieldFlags = 18;         // u8, Field::Flag
inline constexpr std::size_t kAutoIncrementNext = 19;  // u32
inline constexpr std::size_t kAutoIncrementStep = 23;  // u8
inline constexpr std::uint8_t kHeaderTerminator = 0x0D;
inline constexpr std::size_t kBacklinkSize = 263;

// Where descriptor `index` (0-based) starts in the file.
inline constexpr std::uint64_t descriptorAt(std::uint64_t index) {
    return kHeaderSize + kDescriptorSize * index;
}

// Records follow the header: byte 0 is the deletion flag. The file ends with
// an end-of-file mark after the last record.
inline constexpr std::size_t kDeletionFlag = 0;
inline constexpr std::uint8_t kDeleted = '*';
inline constexpr std::uint8_t kNotDeleted = ' ';
inline constexpr std::uint8_t kEndOfFile = 0x1A;

}  // namespace kimset::dbf::dbfLayout
