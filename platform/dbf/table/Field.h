#pragma once
#include <cstdint>
#include <string>

namespace kimset::dbf {

enum class FieldType : char {
    Character = 'C',
    Varchar = 'V',
    Varbinary = 'Q',
    Numeric = 'N',
    Float = 'F',
    Integer = 'I',
    Double = 'B',
    Currency = 'Y',
    Date = 'D',
    DateTime = 'T',
    Logical = 'L',
    Memo = 'M',
    General = 'G',
    Blob = 'W',
    Picture = 'P',
    NullFlags = '0',
};

// One column of a table as its descriptor describes it.
struct Field {
    enum Flag : std::uint8_t {
        kSystem = 0x01,
        kNullable = 0x02,
        kBinary = 0x04,
        kAutoIncrement = 0x08
    };

    std::string name;      // as stored: upper case, at most 10 characters
    std::string longName;  // the database container's name, or empty
    FieldType type = FieldType::Character;
    std::uint32_t offset = 0;  // inside the record; byte 0 is the deletion flag
    std::uint16_t length = 0;
    std::uint8_t decimals = 0;
    std::uint8_t flags = 0;
    std::int32_t autoIncrementNext = 0;
    std::uint8_t autoIncrementStep = 0;
    int descriptorIndex = 0;  // position in the header, for rewriting autoincrement values
    int nullBit = -1;         // bit number in _NullFlags, or -1
    int varLengthBit = -1;    // bit number in _NullFlags for V and Q, or -1

    bool nullable() const { return flags & kNullable; }
    bool binary() const { return flags & kBinary; }
    bool autoIncrement() const { return flags & kAutoIncrement; }
    bool system() const { return (flags & kSystem) || type == FieldType::NullFlags; }
    // The name shown to users and used in SQL: the long name where one exists.
    const std::string& displayName() const { return longName.empty() ? name : longName; }
};

}  // namespace kimset::dbf
