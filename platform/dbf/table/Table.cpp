#include "dbf/table/Table.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dbf/DbfError.h"
#include "dbf/bytes/ByteCursor.h"
#include "dbf/change/Journal.h"
#include "dbf/index/IndexRepair.h"
#include "dbf/index/KeyExpression.h"
#include "dbf/table/Companion.h"
#include "dbf/text/BinaryText.h"
#include "dbf/text/Text.h"

namespace kimset::dbf {

namespace {

using namespace dbfLayout;

constexpr std::size_t kReadBlockBytes = 64 * 1024;
constexpr int kMillisecondsPerDay = 86'400'000;

bool isKnownVersion(std::uint8_t v) {
    return v == kVisualFoxPro || v == kVisualFoxProAutoIncrement || v == kVisualFoxProVarchar ||
           v == kDBase3 || v == kDBase3Memo || v == kDBase4Memo || v == kFoxBaseMemo;
}

bool isKnownType(char t) { return std::strchr("CVQNFIBYDTLMGWP0", t) != nullptr && t != '\0'; }

// Whether every field descriptor in `header` has displacement 0.
bool allDisplacementsZero(const Bytes& header) {
    bool any = false;
    for (std::size_t pos = kHeaderSize;
         pos + kDescriptorSize <= header.size() && header[pos] != kHeaderTerminator;
         pos += kDescriptorSize) {
        if (ByteCursor(header.data() + pos, kDescriptorSize).le32At(kFieldOffset) != 0)
            return false;
        any = true;
    }
    return any;
}

std::string hex(std::uint8_t v) { return "0x" + toHex(&v, 1); }

std::string_view trimRight(std::string_view s) {
    // A long field holds mostly blanks after its text: eight at a time.
    constexpr char kBlanks[] = "        ";
    while (s.size() >= 8 && std::memcmp(s.data() + s.size() - 8, kBlanks, 8) == 0)
        s.remove_suffix(8);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trimRight(s);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

}  // namespace

Table::Table(const std::filesystem::path& path, Access access)
    : m_path(path), m_access(access), m_file(path, File::Mode::ReadOnly) {
    prepareRollBack();
    // A hot journal's originals go back first; the index tags it rebuilt are
    // then checked against the table as it now is, before the journal goes.
    const auto recovery = Journal::recover(journalPath(), m_file);
    readHeader();
    m_codePage = std::make_unique<CodePage>(m_codePageMark);
    loadLongNames();
    reloadIndex();
    if (recovery) {
        if (recovery->indexFile() && m_index) {
            repairTags(*this, *recovery->indexFile(), recovery->tags());
            reloadIndex();
        }
        recovery->finish();
    }
}

Table::Table(std::unique_ptr<ByteSource> bytes, const std::filesystem::path& path,
             std::unique_ptr<ByteSource> index)
    : m_path(path), m_bytes(std::move(bytes)) {
    readHeader();
    m_codePage = std::make_unique<CodePage>(m_codePageMark);
    if (index && hasStructuralIndexFlag() && hasCompactIndexFormat())
        m_index = std::make_unique<CompoundIndex>(
            std::move(index), std::filesystem::path(path).replace_extension(".cdx"));
}

std::filesystem::path Table::structuralIndexPath() const {
    const bool container = equalsIgnoringCase(path().extension().string(), ".dbc");
    const char* extension = container ? ".dcx" : ".cdx";
    if (auto found = findCompanion(path(), extension)) return *found;
    auto guess = path();
    return guess.replace_extension(extension);
}

void Table::reloadIndex() {
    if (m_bytes) return;  // read from memory: the index given stays
    m_index.reset();
    if (!hasStructuralIndexFlag() || !hasCompactIndexFormat()) return;
    const auto cdx = structuralIndexPath();
    std::error_code ec;
    if (std::filesystem::exists(cdx, ec)) m_index = std::make_unique<CompoundIndex>(cdx);
}

Table::~Table() = default;

std::filesystem::path Table::journalPath() const {
    auto p = path();
    p += "-journal";
    return p;
}

void Table::prepareRollBack() {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(journalPath(), ec)))
        return;
    // Rolling a change back writes. Where the user may not write, the journal
    // may still belong to a live writer, which is no reason to refuse reading.
    if (m_access == Access::ReadWrite) {
        try {
            openForWriting();
        } catch (const DbfError&) {
        }
    }
}

File& Table::file() {
    if (m_access == Access::ReadWrite && !m_file.writable()) openForWriting();
    return m_file;
}

void Table::openForWriting() {
    File writable(m_path, File::Mode::ReadWrite);
    // What was read must be what is written: a file put in the table's place
    // meanwhile is another table.
    if (!writable.sameFileAs(m_file))
        throw DbfError("Die Tabelle „" + m_path.string() +
                       "“ wurde inzwischen durch eine andere Datei ersetzt; bitte neu öffnen.");
    m_file = std::move(writable);
}

DbfError Table::malformed(const std::string& what) const {
    return DbfError("Die Datei „" + path().string() +
                    "“ ist keine gültige FoxPro-Tabelle: " + what + ".");
}

void Table::readHeader() {
    const std::uint64_t size = source().size();
    if (size < kHeaderSize) throw malformed("sie ist kürzer als ein Tabellenkopf");
    const Bytes fixed = source().read(0, kHeaderSize);
    ByteCursor head(fixed);
    m_version = head.u8At(kVersion);
    if (!isKnownVersion(m_version)) throw malformed("unbekannte Formatkennung " + hex(m_version));
    m_recordCount = head.le32At(kRecordCount);
    m_headerLength = head.le16At(kHeaderLength);
    m_recordLength = head.le16At(kRecordLength);
    m_tableFlags = head.u8At(kTableFlags);
    m_codePageMark = head.u8At(kCodePageMark);
    if (m_headerLength < kHeaderSize + kDescriptorSize + 1 || m_headerLength > size)
        throw malformed("unzulässige Kopflänge " + std::to_string(m_headerLength));
    if (m_recordLength < 2)
        throw malformed("unzulässige Satzlänge " + std::to_string(m_recordLength));

    const Bytes header = source().read(0, m_headerLength);
    ByteCursor cursor(header);
    m_fields.clear();
    std::size_t pos = kHeaderSize;
    std::uint32_t nextOffset = 1;
    // Some writers leave every displacement 0; like other readers, the
    // offsets then follow from the field lengths. A mix stays refused.
    const bool offsetsFromLengths = isVisualFoxPro() && allDisplacementsZero(header);
    for (; pos + kDescriptorSize <= m_headerLength && header[pos] != kHeaderTerminator;
         pos += kDescriptorSize) {
        ByteCursor d(header.data() + pos, kDescriptorSize);
        Field f;
        const std::string name = d.text(kFieldNameSize);
        f.name = name.substr(0, name.find('\0'));
        const std::uint8_t typeByte = d.u8At(kFieldType);
        const char type = static_cast<char>(typeByte);
        if (!isKnownType(type))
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
        const auto fixedLength = [&]() -> int {
            switch (f.type) {
                case FieldType::Integer:
                    return 4;
                case FieldType::Double:
                case FieldType::Currency:
                case FieldType::DateTime:
                case FieldType::Date:
                    return 8;
                case FieldType::Logical:
                    return 1;
                case FieldType::Memo:
                case FieldType::General:
                case FieldType::Picture:
                    return isVisualFoxPro() ? 4 : 10;
                case FieldType::Blob:
                    return 4;
                default:
                    return 0;
            }
        }();
        if (f.length == 0 || (fixedLength != 0 && f.length != fixedLength) ||
            ((f.type == FieldType::Numeric || f.type == FieldType::Float) && f.length > 20))
            throw malformed("Feld " + f.name + " hat die unzulässige Länge " +
                            std::to_string(f.length));
        nextOffset += f.length;
        if (nextOffset > m_recordLength)
            throw malformed("Feld " + f.name + " reicht über das Satzende hinaus");
        m_fields.push_back(std::move(f));
    }
    if (pos >= m_headerLength || header[pos] != kHeaderTerminator)
        throw malformed("der Kopf hat kein Endezeichen");
    if (m_fields.empty()) throw malformed("sie hat keine Felder");
    if (nextOffset != m_recordLength)
        throw malformed("die Satzlänge " + std::to_string(m_recordLength) +
                        " passt nicht zu den Feldern (" + std::to_string(nextOffset) + ")");
    // Visual FoxPro's records start right after the backlink; a header length
    // that says otherwise would shift every field of every record. Older
    // dialects end the header at the terminator, some writers pad it.
    if (isVisualFoxPro()) {
        const std::size_t expected = pos + 1 + kBacklinkSize;
        if (m_headerLength != expected)
            throw malformed("die Kopflänge " + std::to_string(m_headerLength) + " passt nicht zu " +
                            std::to_string(m_fields.size()) + " Feldern (" +
                            std::to_string(expected) + " erwartet)");
        const std::string link = cursor.seek(pos + 1).text(kBacklinkSize);
        m_backlink = link.substr(0, link.find('\0'));
    }
    const std::uint64_t needed =
        std::uint64_t{m_headerLength} + std::uint64_t{m_recordCount} * m_recordLength;
    if (needed > size)
        throw malformed("der Kopf nennt " + std::to_string(m_recordCount) +
                        " Datensätze, die Datei enthält nur " +
                        std::to_string((size - m_headerLength) / m_recordLength));
    assignNullBits();
    m_columns.clear();
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (!m_fields[i].system()) m_columns.push_back(static_cast<int>(i));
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
    const auto dbc = findInDirectory(dir, link.filename().string());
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
        const std::string file = toLower(path().filename().string());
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
    std::uint8_t count[4];
    source().readExact(kRecordCount, count, sizeof count);
    const std::uint32_t n = readLE32(count);
    if (n != m_recordCount) {
        if (std::uint64_t{m_headerLength} + std::uint64_t{n} * m_recordLength > source().size())
            throw malformed("der Kopf nennt mehr Datensätze, als die Datei enthält");
        m_recordCount = n;
    }
    // Fields stay where they are (callers hold them); only the counters move.
    for (auto& f : m_fields) {
        if (!f.autoIncrement()) continue;
        std::uint8_t next[4];
        source().readExact(
            descriptorAt(static_cast<std::uint64_t>(f.descriptorIndex)) + kAutoIncrementNext, next,
            sizeof next);
        f.autoIncrementNext = static_cast<std::int32_t>(readLE32(next));
    }
    invalidateCache();
}

Bytes Table::readRecord(std::uint32_t number) const {
    const std::uint8_t* start = recordData(number);
    return Bytes(start, start + m_recordLength);
}

const std::uint8_t* Table::recordData(std::uint32_t number) const {
    if (number < 1 || number > m_recordCount)
        throw DbfError("Datensatz " + std::to_string(number) + " gibt es in der Tabelle „" +
                       name() + "“ nicht.");
    if (number < m_cacheFirst || number >= m_cacheFirst + m_cacheCount) {
        const std::uint32_t perBlock = std::max<std::uint32_t>(
            1, static_cast<std::uint32_t>(kReadBlockBytes / m_recordLength));
        const std::uint32_t count = std::min(perBlock, m_recordCount - number + 1);
        m_cache.resize(std::size_t{count} * m_recordLength);
        m_cacheCount = 0;
        source().readExact(m_headerLength + std::uint64_t{number - 1} * m_recordLength,
                           m_cache.data(), m_cache.size());
        m_cacheFirst = number;
        m_cacheCount = count;
    }
    return m_cache.data() + std::size_t{number - m_cacheFirst} * m_recordLength;
}

bool Table::isNullIn(const Bytes& record, const Field& field) const {
    if (field.nullBit < 0 || !m_nullFlags) return false;
    return record[m_nullFlags->offset + field.nullBit / 8] & (1u << (field.nullBit % 8));
}

std::optional<std::filesystem::path> Table::memoFilePath() const {
    if (m_bytes) return std::nullopt;
    const bool container = equalsIgnoringCase(path().extension().string(), ".dbc");
    return findCompanion(path(), container ? ".dct" : hasFoxProMemoFormat() ? ".fpt" : ".dbt");
}

const MemoFile& Table::memoFile() const {
    if (!m_memo) {
        const bool dbase = !hasFoxProMemoFormat();
        const auto memoPath = memoFilePath();
        if (!memoPath) throw DbfError("Die Memodatei der Tabelle „" + path().string() + "“ fehlt.");
        m_memo = std::make_unique<MemoFile>(*memoPath, !dbase ? MemoFile::Kind::FoxPro
                                                       : m_version == kDBase4Memo
                                                           ? MemoFile::Kind::DBase4
                                                           : MemoFile::Kind::DBase3);
    }
    return *m_memo;
}

std::optional<std::string_view> Table::plainText(const Bytes& record, const Field& field) const {
    if (field.type != FieldType::Character || field.binary() || isNullIn(record, field))
        return std::nullopt;
    const auto text = trimRight(std::string_view(
        reinterpret_cast<const char*>(record.data() + field.offset), field.length));
    if (!CodePage::keepsAsIs(text)) return std::nullopt;
    return text;
}

Value Table::value(const Bytes& record, const Field& field) const {
    if (isNullIn(record, field)) return Null{};
    const auto* p = record.data() + field.offset;
    const std::string_view raw(reinterpret_cast<const char*>(p), field.length);
    switch (field.type) {
        case FieldType::Character: {
            const auto text = trimRight(raw);
            if (field.binary()) return binaryToText(text);
            return m_codePage->toUtf8(text);
        }
        case FieldType::Varchar:
        case FieldType::Varbinary: {
            std::size_t length = field.length;
            if (field.varLengthBit >= 0 && (record[m_nullFlags->offset + field.varLengthBit / 8] &
                                            (1u << (field.varLengthBit % 8))))
                length = std::min<std::size_t>(p[field.length - 1], field.length - 1);
            const auto text = raw.substr(0, length);
            if (field.type == FieldType::Varbinary) return Bytes(text.begin(), text.end());
            if (field.binary()) return binaryToText(text);
            return m_codePage->toUtf8(text);
        }
        case FieldType::Numeric:
        case FieldType::Float: {
            const std::string text(trim(raw));
            if (text.empty()) return field.decimals == 0 ? Value(std::int64_t{0}) : Value(0.0);
            char* end = nullptr;
            if (field.decimals == 0 && text.find_first_of(".eE") == std::string::npos) {
                errno = 0;
                const long long v = std::strtoll(text.c_str(), &end, 10);
                // An N(20) holds integers beyond 64 bits: they are given as
                // their digits, exactly, never clamped to the largest integer.
                if (end && *end == '\0')
                    return errno == ERANGE ? Value(text) : Value(std::int64_t{v});
            }
            // A decimal point whatever the C library's locale says (a German
            // one would stop at it).
            double d = 0;
            const char* const last = text.data() + text.size();
            const auto [stop, error] =
                std::from_chars(text.data() + (text.front() == '+' ? 1 : 0), last, d);
            if (error == std::errc::invalid_argument || stop != last)
                return Null{};  // "***" overflow marks and other damage
            return error == std::errc::result_out_of_range ? Value(text) : Value(d);
        }
        case FieldType::Integer:
            return std::int64_t{static_cast<std::int32_t>(readLE32(p))};
        case FieldType::Double: {
            double d;
            const std::uint64_t bits = readLE64(p);
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case FieldType::Currency:
            return Currency{static_cast<std::int64_t>(readLE64(p))};
        case FieldType::Date: {
            const auto text = trim(raw);
            if (text.size() != 8) return Date{};
            Date d{std::atoi(std::string(text.substr(0, 4)).c_str()),
                   std::atoi(std::string(text.substr(4, 2)).c_str()),
                   std::atoi(std::string(text.substr(6, 2)).c_str())};
            return isValidDate(d) ? d : Date{};
        }
        case FieldType::DateTime: {
            const auto jdn = static_cast<std::int32_t>(readLE32(p));
            auto ms = static_cast<std::int64_t>(static_cast<std::int32_t>(readLE32(p + 4)));
            // The highest day number has no next day to carry a time into: damage, as 0 is.
            if (jdn <= 0 || jdn == std::numeric_limits<std::int32_t>::max() || raw == "        ")
                return DateTime{};
            ms = (ms + 500) / 1000 * 1000;  // FoxPro stores rounding artefacts
            std::int32_t day = jdn;
            if (ms >= kMillisecondsPerDay) {
                ++day;
                ms -= kMillisecondsPerDay;
            }
            if (ms < 0) ms = 0;
            return DateTime{dateFromJulianDay(day), static_cast<int>(ms)};
        }
        case FieldType::Logical: {
            switch (p[0]) {
                case 'T':
                case 't':
                case 'Y':
                case 'y':
                    return true;
                case '?':
                    return Null{};
                default:
                    return false;
            }
        }
        case FieldType::Memo:
        case FieldType::General:
        case FieldType::Blob:
        case FieldType::Picture: {
            std::uint32_t block;
            if (field.length == 4) {
                block = readLE32(p);
            } else {
                const std::string text(trim(raw));
                block = text.empty()
                            ? 0
                            : static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
            }
            if (block == 0)
                return field.type == FieldType::Memo && !field.binary() ? Value(std::string())
                                                                        : Value(Bytes());
            Bytes data = memoFile().read(block);
            if (field.type == FieldType::Memo && !field.binary())
                return m_codePage->toUtf8(
                    std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
            return data;
        }
        case FieldType::NullFlags:
            return Bytes(p, p + field.length);
    }
    return Null{};
}

std::vector<IndexTag> Table::tagsDependingOn(const Field* field) const {
    std::vector<IndexTag> result;
    if (!m_index) return result;
    for (const auto& tag : m_index->tags()) {
        const auto inputs = tagInputs(tag, *this);
        // What an expression not evaluated reads is unknown: it may read anything.
        const bool depends =
            !inputs || (field ? std::find(inputs->fields.begin(), inputs->fields.end(), field) !=
                                    inputs->fields.end()
                              : inputs->deleted);
        if (depends) result.push_back(tag);
    }
    return result;
}

}  // namespace kimset::dbf
