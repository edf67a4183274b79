#include "platform/dbf/table/TableCreator.h"

#include <cstring>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/FieldCodec.h"
#include "platform/dbf/table/TableHeaderWriter.h"
#include "platform/dbf/table/TableLayout.h"

namespace kimset::dbf {

using namespace dbfLayout;

Bytes emptyTableBytes(const std::vector<FieldDefinition>& definitions, std::uint8_t codePageMark) {
    std::vector<FieldDefinition> fields = definitions;
    int bits = 0;
    bool varying = false, autoInc = false;
    for (auto& f : fields) {
        if (const auto fixed = FieldCodec::fixedLength(f.type, true)) f.length = fixed;
        const std::uint16_t maxLength = FieldCodec::maxLength(f.type);
        if (f.name.empty() || f.name.size() > 10 || f.length == 0 || f.length > 254 ||
            (maxLength != 0 && f.length > maxLength))
            throw DbfError("Ungültige Felddefinition „" + f.name + "“.");
        if (f.type == FieldType::Varchar || f.type == FieldType::Varbinary) {
            ++bits;
            varying = true;
        }
        if (f.nullable) ++bits;
        autoInc = autoInc || f.autoIncrement;
    }
    if (bits > 0)
        fields.push_back(
            {"_NullFlags", FieldType::NullFlags, static_cast<std::uint16_t>((bits + 7) / 8)});

    const std::size_t headerLength =
        kHeaderSize + kDescriptorSize * fields.size() + 1 + kBacklinkSize;
    Bytes header(headerLength, 0);
    header[kVersion] = varying   ? kVisualFoxProVarchar
                       : autoInc ? kVisualFoxProAutoIncrement
                                 : kVisualFoxPro;
    TableHeaderWriter::encodeLastUpdate(localToday(), true, header.data() + kLastUpdate);
    writeLE16(header.data() + kHeaderLength, static_cast<std::uint16_t>(headerLength));
    std::uint32_t offset = 1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        std::uint8_t* d = header.data() + descriptorAt(i);
        for (std::size_t c = 0; c < f.name.size(); ++c)
            d[kFieldName + c] = static_cast<std::uint8_t>(
                f.type == FieldType::NullFlags ? f.name[c] : upperAscii(f.name[c]));
        d[kFieldType] = static_cast<std::uint8_t>(f.type);
        writeLE32(d + kFieldOffset, offset);
        d[kFieldLength] = static_cast<std::uint8_t>(f.length);
        d[kFieldDecimals] = f.type == FieldType::Currency ? 4 : f.decimals;
        std::uint8_t flags = 0;
        if (f.nullable) flags |= Field::kNullable;
        if (FieldCodec::createdBinary(f.type)) flags |= Field::kBinary;
        if (f.type == FieldType::NullFlags) flags = Field::kSystem | Field::kBinary;
        if (f.autoIncrement) {
            flags |= Field::kAutoIncrement;
            writeLE32(d + kAutoIncrementNext, 1);
            d[kAutoIncrementStep] = 1;
        }
        d[kFieldFlags] = flags;
        offset += f.length;
    }
    writeLE16(header.data() + kRecordLength, static_cast<std::uint16_t>(offset));
    header[kTableFlags] = 0;
    header[kCodePageMark] = codePageMark;
    header[descriptorAt(fields.size())] = kHeaderTerminator;
    header.push_back(kEndOfFile);
    return header;
}

void createTable(const std::filesystem::path& path, const std::vector<FieldDefinition>& definitions,
                 std::uint8_t codePageMark) {
    const Bytes header = emptyTableBytes(definitions, codePageMark);
    File file(path, File::Mode::CreateNew);
    file.writeExact(0, header.data(), header.size());
    file.sync();
}

}  // namespace kimset::dbf
