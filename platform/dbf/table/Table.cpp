#include "platform/dbf/table/Table.h"

#include <algorithm>
#include <cstring>

#include "platform/dbf/core/ByteCursor.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/os/FileSystem.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/Companion.h"
#include "platform/dbf/table/TableHeader.h"

namespace kimset::dbf {

namespace {

using namespace dbfLayout;

constexpr std::size_t kReadBlockBytes = 64 * 1024;
// What opening reads first: the header of a table of up to 118 fields.
constexpr std::uint64_t kFirstReadBytes = 4096;

bool isKnownVersion(std::uint8_t v) {
    return v == kVisualFoxPro || v == kVisualFoxProAutoIncrement || v == kVisualFoxProVarchar ||
           v == kDBase3 || v == kDBase3Memo || v == kDBase4Memo || v == kFoxBaseMemo;
}

// Whether the field descriptors in `header` leave each field's offset to
// follow from the lengths before it, as other readers take it: some writers
// store every displacement as 0, others each one lower than Visual FoxPro
// does (counted from 0, not from the deletion flag). Displacements of any
// other form than these and Visual FoxPro's contradict the lengths.
bool displacementsFollowLengths(const Bytes& header) {
    bool any = false, zero = true, fromZero = true;
    std::uint64_t next = 1;
    for (std::size_t pos = kHeaderSize;
         pos + kDescriptorSize <= header.size() && header[pos] != kHeaderTerminator;
         pos += kDescriptorSize) {
        ByteCursor d(header.data() + pos, kDescriptorSize);
        const std::uint32_t displacement = d.le32At(kFieldOffset);
        zero = zero && displacement == 0;
        fromZero = fromZero && displacement == next - 1;
        next += d.u8At(kFieldLength);
        any = true;
    }
    return any && (zero || fromZero);
}

std::string hex(std::uint8_t v) { return "0x" + toHex(&v, 1); }

}  // namespace

Table::Table(const std::filesystem::path& path, Access access)
    : m_path(path), m_access(access), m_file(path, File::Mode::ReadOnly) {
    readHeader();
    m_codec = std::make_unique<FieldCodec>(m_head.codePageMark, name());
    loadLongNames();
    reloadIndex();
}

Table::Table(std::unique_ptr<ByteSource> bytes, const std::filesystem::path& path,
             std::unique_ptr<ByteSource> index)
    : m_path(path), m_bytes(std::move(bytes)) {
    readHeader();
    m_codec = std::make_unique<FieldCodec>(m_head.codePageMark, name());
    if (index && hasStructuralIndexFlag() && hasCompactIndexFormat())
        m_index = std::make_unique<CompoundIndex>(
            std::move(index), std::filesystem::path(path).replace_extension(".cdx"));
}

std::filesystem::path Table::structuralIndexPath() const {
    const bool container = equalsIgnoringCase(pathText(path().extension()), ".dbc");
    const char* extension = container ? ".dcx" : ".cdx";
    if (auto found = findCompanion(path(), extension)) return *found;
    auto guess = path();
    return guess.replace_extension(extension);
}

void Table::loadIndex(const File* open) const {
    if (m_bytes) return;  // read from memory: the index given stays
    m_indexStale = true;
    m_index.reset();
    if (hasStructuralIndexFlag() && hasCompactIndexFormat()) {
        const auto cdx = structuralIndexPath();
        if (open)
            m_index = std::make_unique<CompoundIndex>(*open, cdx);
        else if (entryKind(cdx) != EntryKind::Missing)
            m_index = std::make_unique<CompoundIndex>(cdx);
    }
    m_indexStale = false;
}

Table::~Table() = default;
Table::Table(Table&&) noexcept = default;

DbfError Table::malformed(const std::string& what) const {
    return DbfError("Die Datei „" + pathText(path()) +
                    "“ ist keine gültige FoxPro-Tabelle: " + what + ".");
}

void Table::readHeader() {
    const std::uint64_t size = source().size();
    if (size < kHeaderSize) throw malformed("sie ist kürzer als ein Tabellenkopf");
    // The fixed header and, mostly, the field descriptors in one read: on a
    // file server each read is a round trip.
    Bytes header = source().read(0, std::min<std::uint64_t>(size, kFirstReadBytes));
    m_head = TableHeader::decode(header.data());
    if (!isKnownVersion(m_head.version))
        throw malformed("unbekannte Formatkennung " + hex(m_head.version));
    if (m_head.headerLength < kHeaderSize + kDescriptorSize + 1 || m_head.headerLength > size)
        throw malformed("unzulässige Kopflänge " + std::to_string(m_head.headerLength));
    if (m_head.recordLength < 2)
        throw malformed("unzulässige Satzlänge " + std::to_string(m_head.recordLength));

    if (header.size() < m_head.headerLength) header = source().read(0, m_head.headerLength);
    header.resize(m_head.headerLength);
    ByteCursor cursor(header);
    m_fields.clear();
    std::size_t pos = kHeaderSize;
    std::uint32_t nextOffset = 1;
    const bool offsetsFromLengths = isVisualFoxPro() && displacementsFollowLengths(header);
    for (; pos + kDescriptorSize <= m_head.headerLength && header[pos] != kHeaderTerminator;
         pos += kDescriptorSize) {
        ByteCursor d(header.data() + pos, kDescriptorSize);
        Field f;
        const std::string name = d.text(kFieldNameSize);
        f.name = name.substr(0, name.find('\0'));
        const std::uint8_t typeByte = d.u8At(kFieldType);
        const char type = static_cast<char>(typeByte);
        if (!FieldCodec::isKnownType(typeByte))
            throw malformed("Feld " + f.name + " hat den unbekannten Typ " + hex(typeByte));
        f.type = static_cast<FieldType>(type);
        f.length = d.u8At(kFieldLength);
        f.decimals = d.u8At(kFieldDecimals);
        f.descriptorIndex = static_cast<int>(m_fields.size());
        if (isVisualFoxPro()) {
            f.flags = d.u8At(kFieldFlags);
            f.autoIncrementNext = static_cast<std::int32_t>(d.le32At(kAutoIncrementNext));
            f.autoIncrementStep = d.u8At(kAutoIncrementStep);
            f.offset = offsetsFromLengths ? nextOffset : d.le32At(kFieldOffset);
            if (f.offset != nextOffset)
                throw malformed("Feld " + f.name + " liegt an Position " +
                                std::to_string(f.offset) + " statt " + std::to_string(nextOffset));
        } else {
            if (f.type == FieldType::Character) {
                f.length = d.le16At(kFieldLength);
                f.decimals = 0;
            }
            f.offset = nextOffset;
        }
        if (!d.ok()) throw malformed("Feld " + f.name + " ist unvollständig");
        const std::uint16_t fixedLength = FieldCodec::fixedLength(f.type, isVisualFoxPro());
        const std::uint16_t maxLength = FieldCodec::maxLength(f.type);
        if (f.length == 0 || (fixedLength != 0 && f.length != fixedLength) ||
            (maxLength != 0 && f.length > maxLength))
            throw malformed("Feld " + f.name + " hat die unzulässige Länge " +
                            std::to_string(f.length));
        nextOffset += f.length;
        if (nextOffset > m_head.recordLength)
            throw malformed("Feld " + f.name + " reicht über das Satzende hinaus");
        m_fields.push_back(std::move(f));
    }
    if (pos >= m_head.headerLength || header[pos] != kHeaderTerminator)
        throw malformed("der Kopf hat kein Endezeichen");
    if (m_fields.empty()) throw malformed("sie hat keine Felder");
    if (nextOffset != m_head.recordLength)
        throw malformed("die Satzlänge " + std::to_string(m_head.recordLength) +
                        " passt nicht zu den Feldern (" + std::to_string(nextOffset) + ")");
    // Visual FoxPro's records start right after the backlink; a header length
    // that says otherwise would shift every field of every record. Some other
    // writers leave the backlink out and start the records right after the
    // terminator, as the older dialects do, which end the header there (some
    // writers pad it).
    if (isVisualFoxPro() && m_head.headerLength != pos + 1) {
        const std::size_t expected = pos + 1 + kBacklinkSize;
        if (m_head.headerLength != expected)
            throw malformed("die Kopflänge " + std::to_string(m_head.headerLength) +
                            " passt nicht zu " + std::to_string(m_fields.size()) + " Feldern (" +
                            std::to_string(expected) + " erwartet)");
        const std::string link = cursor.seek(pos + 1).text(kBacklinkSize);
        m_backlink = link.substr(0, link.find('\0'));
    }
    m_head.recordCount = recordsHeld(m_head.recordCount, size);
    assignNullBits();
    m_columns.clear();
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (!m_fields[i].system()) m_columns.push_back(static_cast<int>(i));
}

std::uint32_t Table::recordsHeld(std::uint32_t counted, std::uint64_t size) const {
    const std::uint64_t held =
        size > m_head.headerLength ? (size - m_head.headerLength) / m_head.recordLength : 0;
    if (held >= counted) return counted;
    // While the host appends a record under its header lock, the header may
    // count it before its bytes are all written: as FoxPro reads it, the
    // records are those the file holds. More than that one missing is a
    // table cut short.
    if (counted - held > 1)
        throw DbfError("Die Tabelle „" + pathText(path()) + "“ ist beschädigt: ihr Kopf zählt " +
                       std::to_string(counted) + " Datensätze, die Datei enthält nur " +
                       std::to_string(held) + ".");
    return static_cast<std::uint32_t>(held);
}

void Table::assignNullBits() {
    int bit = 0;
    m_nullFlags = nullptr;
    for (auto& f : m_fields) {
        if (f.type == FieldType::NullFlags) {
            m_nullFlags = &f;
            continue;
        }
        if (!isVisualFoxPro()) continue;
        if (f.type == FieldType::Varchar || f.type == FieldType::Varbinary) f.varLengthBit = bit++;
        if (f.nullable()) f.nullBit = bit++;
    }
    if (bit > 0 && (!m_nullFlags || m_nullFlags->length * 8 < bit))
        throw malformed("die Spalte _NullFlags fehlt oder ist zu kurz");
}

void Table::loadLongNames() {
    if (m_backlink.empty()) return;
    std::string relative = m_backlink;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::filesystem::path link(relative);
    auto dir = (path().parent_path() / link.parent_path()).lexically_normal();
    if (dir.empty()) dir = ".";
    const auto dbc = findInDirectory(dir, pathText(link.filename()));
    if (!dbc) return;
    try {
        Table container(*dbc, Access::ReadOnly);
        const Field* id = container.findField("OBJECTID");
        const Field* parent = container.findField("PARENTID");
        const Field* type = container.findField("OBJECTTYPE");
        const Field* objectName = container.findField("OBJECTNAME");
        if (!id || !parent || !type || !objectName) return;
        std::optional<std::int64_t> tableId;
        std::vector<std::string> names;
        // A table is found by its name in the container, which may differ from
        // the file's (blanks become underscores), or by its file named in its properties.
        const std::string stem = toLower(name());
        std::string underscored = stem;
        std::replace(underscored.begin(), underscored.end(), ' ', '_');
        const std::string file = toLower(pathText(path().filename()));
        const Field* properties = container.findField("PROPERTY");
        const auto isThisTable = [&](const Bytes& rec, const std::string& listedName) {
            const std::string n = toLower(listedName);
            if (n == stem || n == underscored) return true;
            if (!properties) return false;
            try {
                const Value p = container.value(rec, *properties);
                const Bytes* bytes = std::get_if<Bytes>(&p);
                const std::string text = bytes ? toLower(std::string(bytes->begin(), bytes->end()))
                                               : toLower(std::get<std::string>(p));
                return text.find(file) != std::string::npos;
            } catch (const DbfError&) {
                return false;
            }
        };
        for (std::uint32_t r = 1; r <= container.recordCount(); ++r) {
            const Bytes rec = container.readRecord(r);
            if (isDeleted(rec)) continue;
            const Value typeValue = container.value(rec, *type);
            const auto* t = std::get_if<std::string>(&typeValue);
            if (!t) continue;
            const auto objName = container.value(rec, *objectName);
            const auto* n = std::get_if<std::string>(&objName);
            const auto idValue = container.value(rec, *id);
            const auto parentValue = container.value(rec, *parent);
            if (!tableId && equalsIgnoringCase(*t, "Table") && n && isThisTable(rec, *n)) {
                if (auto* i = std::get_if<std::int64_t>(&idValue)) tableId = *i;
            } else if (tableId && equalsIgnoringCase(*t, "Field") && n) {
                if (auto* p = std::get_if<std::int64_t>(&parentValue); p && *p == *tableId)
                    names.push_back(*n);
            }
        }
        if (names.size() != m_columns.size()) return;
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto& f = m_fields[m_columns[i]];
            if (!equalsIgnoringCase(names[i], f.name)) f.longName = names[i];
        }
    } catch (const DbfError&) {
        // A damaged or unreadable container only costs the long names.
    }
}

const Field* Table::findField(std::string_view name) const {
    for (int i : m_columns) {
        const Field& f = m_fields[i];
        if (equalsIgnoringCase(f.name, name) ||
            (!f.longName.empty() && equalsIgnoringCase(f.longName, name)))
            return &f;
    }
    return nullptr;
}

const Field* Table::findFieldByLongName(std::string_view name) const {
    if (const Field* f = findField(name)) return f;
    // Without its database container a long name is known only by the
    // 10 characters the table keeps of it; take it where that is unambiguous.
    const Field* found = nullptr;
    if (m_backlink.empty() || name.size() <= 10) return nullptr;
    for (int i : m_columns) {
        const Field& f = m_fields[i];
        if (f.longName.empty() && f.name.size() == 10 &&
            equalsIgnoringCase(f.name, name.substr(0, 10))) {
            if (found) return nullptr;
            found = &f;
        }
    }
    return found;
}

void Table::refresh() {
    m_countsStale = false;
    readCounters();
}

void Table::readCountersAgain() const {
    m_countsStale = false;
    try {
        readCounters();
    } catch (const DbfError&) {
    }
}

void Table::readCounters() const {
    // The record count and every autoincrement counter, in one read: on a
    // file server each read is a round trip.
    std::uint64_t end = kRecordCount + 4;
    for (const auto& f : m_fields)
        if (f.autoIncrement())
            end = std::max(end, descriptorAt(static_cast<std::uint64_t>(f.descriptorIndex)) +
                                    kAutoIncrementNext + 4);
    const Bytes counters = source().read(kRecordCount, end - kRecordCount);
    ByteCursor cursor(counters);
    m_head.recordCount = recordsHeld(cursor.le32At(0), source().size());
    // Fields stay where they are (callers hold them); only the counters move.
    for (auto& f : m_fields) {
        if (!f.autoIncrement()) continue;
        f.autoIncrementNext = static_cast<std::int32_t>(
            cursor.le32At(descriptorAt(static_cast<std::uint64_t>(f.descriptorIndex)) +
                          kAutoIncrementNext - kRecordCount));
    }
    m_cacheCount = 0;
}

Bytes Table::readRecord(std::uint32_t number) const {
    const std::uint8_t* start = recordData(number);
    return Bytes(start, start + m_head.recordLength);
}

const std::uint8_t* Table::readBlockFrom(std::uint32_t number) const {
    catchUp();
    if (number < 1 || number > m_head.recordCount)
        throw DbfError("Datensatz " + std::to_string(number) + " gibt es in der Tabelle „" +
                       name() + "“ nicht.");
    const std::uint32_t perBlock = std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>(kReadBlockBytes / m_head.recordLength));
    const std::uint32_t count = std::min(perBlock, m_head.recordCount - number + 1);
    m_cache.resize(std::size_t{count} * m_head.recordLength);
    m_cacheCount = 0;
    source().readExact(m_head.headerLength + std::uint64_t{number - 1} * m_head.recordLength,
                       m_cache.data(), m_cache.size());
    m_cacheFirst = number;
    m_cacheCount = count;
    return m_cache.data();
}

bool Table::isNullIn(const Bytes& record, const Field& field) const {
    const auto bit = flagBit(field.nullBit);
    return bit && (record[bit->offset] & bit->mask);
}

std::optional<std::filesystem::path> Table::memoFilePath() const {
    if (m_bytes) return std::nullopt;
    const bool container = equalsIgnoringCase(pathText(path().extension()), ".dbc");
    return findCompanion(path(), container ? ".dct" : hasFoxProMemoFormat() ? ".fpt" : ".dbt");
}

const MemoFile& Table::memoFile() const {
    if (!m_memo) {
        const bool dbase = !hasFoxProMemoFormat();
        const auto memoPath = memoFilePath();
        if (!memoPath)
            throw DbfError("Die Memodatei der Tabelle „" + pathText(path()) + "“ fehlt.");
        m_memo = std::make_unique<MemoFile>(*memoPath, !dbase ? MemoFile::Kind::FoxPro
                                                       : m_head.version == kDBase4Memo
                                                           ? MemoFile::Kind::DBase4
                                                           : MemoFile::Kind::DBase3);
    }
    return *m_memo;
}

std::optional<std::string_view> Table::plainText(const Bytes& record, const Field& field) const {
    if (field.type != FieldType::Character || isNullIn(record, field)) return std::nullopt;
    return FieldCodec::plainText(field, record.data() + field.offset);
}

bool Table::hasShortValue(const Bytes& record, const Field& field) const {
    const auto bit = flagBit(field.varLengthBit);
    return bit && (record[bit->offset] & bit->mask);
}

Value Table::value(const Bytes& record, const Field& field) const {
    if (isNullIn(record, field)) return Null{};
    if (FieldCodec::isMemo(field.type)) return memoValue(record, field);
    return m_codec->read(field, record.data() + field.offset, hasShortValue(record, field));
}

std::string Table::storedText(const Bytes& record, const Field& field) const {
    if (FieldCodec::isMemo(field.type)) {
        const std::uint32_t block = FieldCodec::memoBlock(field, record.data() + field.offset);
        if (block == 0) return {};
        const Bytes content = memoFile().read(block);
        return std::string(content.begin(), content.end());
    }
    return std::string(
        FieldCodec::storedText(field, record.data() + field.offset, hasShortValue(record, field)));
}

Value Table::memoValue(const Bytes& record, const Field& field) const {
    const std::uint32_t block = FieldCodec::memoBlock(field, record.data() + field.offset);
    return m_codec->memoValue(field, block == 0 ? Bytes() : memoFile().read(block));
}

}  // namespace kimset::dbf
