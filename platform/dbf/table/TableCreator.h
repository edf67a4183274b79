#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/table/Field.h"

namespace kimset::dbf {

// A column of a table to be created.
struct FieldDefinition {
    std::string name;
    FieldType type;
    std::uint16_t length = 0;  // taken from the type where it is fixed
    std::uint8_t decimals = 0;
    bool nullable = false;
    bool autoIncrement = false;
};

// Creates an empty free Visual FoxPro table as Visual FoxPro 9 lays it out
// (version 0x30, 0x31 with autoincrement, 0x32 with V or Q fields; _NullFlags
// where needed; the 263-byte container backlink). Fails if the file exists.
void createTable(const std::filesystem::path& path, const std::vector<FieldDefinition>& fields,
                 std::uint8_t codePageMark = 0x03);
// The bytes of that empty table, for building one in memory.
Bytes emptyTableBytes(const std::vector<FieldDefinition>& fields, std::uint8_t codePageMark = 0x03);

}  // namespace kimset::dbf
