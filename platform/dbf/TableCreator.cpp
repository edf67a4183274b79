#include "dbf/TableCreator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "dbf/Bytes.h"
#include "dbf/DbfError.h"
#include "dbf/File.h"

namespace kimset::dbf {

namespace {

std::uint16_t fixedLength(FieldType type, std::uint16_t given) {
    switch (type) {
        case FieldType::Integer: case FieldType::Memo: case FieldType::General: case FieldType::Blob: return 4;
        case FieldType::Double: case FieldType::Currency: case FieldType::Date: case FieldType::DateTime: return 8;
        case FieldType::Logical: return 1;
        default: return given;
    }
}

}  // namespace

void createTable(const std::filesystem::path& path, const std::vector<FieldSpec>& specs,
                 std::uint8_t codePageMark) {
    std::vector<FieldSpec> fields = specs;
    int bits = 0;
    bool varying = false, autoInc = false;
    for (auto& f : fields) {
        f.length = fixedLength(f.type, f.length);
        if (f.name.empty() || f.name.size() > 10 || f.length == 0 || f.length > 254)
            throw DbfError("Ungültige Felddefinition „" + f.name + "“.");
        if (f.type == FieldType::Varchar || f.type == FieldType::Varbinary) {
            ++bits;
            varying = true;
        }
        if (f.nullable) ++bits;
        autoInc = autoInc || f.autoIncrement;
    }
    if (bits > 0)
        fields.push_back({"_NullFlags", FieldType::NullFlags, static_cast<std::uint16_t>((bits + 7) / 8)});

    const std::size_t headerLength = 32 + 32 * fields.size() + 1 + 263;
    Bytes header(headerLength, 0);
    header[0] = varying ? 0x32 : autoInc ? 0x31 : 0x30;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    header[1] = static_cast<std::uint8_t>((local.tm_year + 1900) % 100);
    header[2] = static_cast<std::uint8_t>(local.tm_mon + 1);
    header[3] = static_cast<std::uint8_t>(local.tm_mday);
    writeLE16(header.data() + 8, static_cast<std::uint16_t>(headerLength));
    std::uint32_t offset = 1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        std::uint8_t* d = header.data() + 32 + 32 * i;
        for (std::size_t c = 0; c < f.name.size(); ++c)
            d[c] = static_cast<std::uint8_t>(f.type == FieldType::NullFlags ? f.name[c] : std::toupper(f.name[c]));
        d[11] = static_cast<std::uint8_t>(f.type);
        writeLE32(d + 12, offset);
        d[16] = static_cast<std::uint8_t>(f.length);
        d[17] = f.type == FieldType::Currency ? 4 : f.decimals;
        std::uint8_t flags = 0;
        if (f.nullable) flags |= Field::kNullable;
        if (f.type == FieldType::Integer || f.type == FieldType::Double || f.type == FieldType::Currency ||
            f.type == FieldType::DateTime || f.type == FieldType::Varbinary)
            flags |= Field::kBinary;
        if (f.type == FieldType::NullFlags) flags = Field::kSystem | Field::kBinary;
        if (f.autoIncrement) {
            flags |= Field::kAutoIncrement;
            writeLE32(d + 19, 1);
            d[23] = 1;
        }
        d[18] = flags;
        offset += f.length;
    }
    writeLE16(header.data() + 10, static_cast<std::uint16_t>(offset));
    header[28] = 0;
    header[29] = codePageMark;
    header[32 + 32 * fields.size()] = 0x0D;
    header.push_back(0x1A);

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw DbfError("Die Tabelle „" + path.string() + "“ kann nicht angelegt werden: " + std::strerror(errno));
    ::close(fd);
    File file(path, File::Mode::ReadWrite);
    file.writeExact(0, header.data(), header.size());
    file.sync();
}

}  // namespace kimset::dbf
