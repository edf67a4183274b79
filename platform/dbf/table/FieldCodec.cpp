#include "platform/dbf/table/FieldCodec.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/memo/MemoLayout.h"
#include "platform/dbf/table/TableLayout.h"
#include "platform/dbf/text/BinaryText.h"

namespace kimset::dbf {

namespace {

constexpr int kMillisecondsPerDay = 86'400'000;

// What a codec needs beside the bytes: the field, the table's code page, and
// the table's name for messages.
struct Cell {
    const Field& field;
    const CodePage& codePage;
    const std::string& tableName;
};

DbfError doesNotFit(const Cell& cell, const std::string& why) {
    const Field& f = cell.field;
    char type[32];
    if (f.type == FieldType::Numeric || f.type == FieldType::Float)
        std::snprintf(type, sizeof type, "%c(%u,%u)", static_cast<char>(f.type), f.length,
                      f.decimals);
    else
        std::snprintf(type, sizeof type, "%c(%u)", static_cast<char>(f.type), f.length);
    return DbfError("Der Wert passt nicht in das Feld „" + f.displayName() + "“ der Tabelle „" +
                    cell.tableName + "“ (Typ " + type + "): " + why + ".");
}

std::string_view trim(std::string_view s) {
    s = FieldCodec::trimRight(s);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
}

std::optional<double> asNumber(const Value& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* c = std::get_if<Currency>(&v)) return static_cast<double>(c->scaled) / 10000.0;
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// The bytes a text or binary value stands for: text in the table's code page,
// or, where the field is `binary`, the characters FoxPro shows for its bytes.
std::string bytesOf(const Cell& cell, const Value& value, bool binary) {
    if (auto* s = std::get_if<std::string>(&value)) {
        if (!binary) return cell.codePage.fromUtf8(*s);
        if (cell.field.type == FieldType::Varbinary) return *s;
        if (auto bytes = binaryFromText(*s)) return *bytes;
        throw doesNotFit(cell, "der Text enthält Zeichen, die es in Windows-1252 nicht gibt");
    }
    if (auto* b = std::get_if<Bytes>(&value)) return std::string(b->begin(), b->end());
    throw doesNotFit(cell, "ein Text wird erwartet");
}

// A field's bytes (readers take the record's, for speed: listing a table
// reads every field of every record).
std::string_view stored(const Field& field, const std::uint8_t* bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes), field.length);
}

Value textValue(const CodePage& codePage, const Field& field, std::string_view text) {
    if (field.binary()) return binaryToText(text);
    return codePage.toUtf8(text);
}

void padded(Bytes& out, std::string_view data, std::size_t width, std::uint8_t pad) {
    out.assign(width, pad);
    std::copy(data.begin(), data.end(), out.begin());
}

// C: text padded with blanks (binary: NOCPTRANS, its bytes untranslated).
Value readCharacter(const CodePage& codePage, const Field& field, const std::uint8_t* bytes, bool) {
    return textValue(codePage, field,
                     FieldCodec::trimRight(FieldCodec::storedText(field, bytes, false)));
}

bool writeCharacter(const Cell& cell, const Value& value, Bytes& out) {
    const std::string data = bytesOf(cell, value, cell.field.binary());
    if (data.size() > cell.field.length)
        throw doesNotFit(cell, "der Text ist " + std::to_string(data.size()) + " Bytes lang");
    padded(out, data, cell.field.length, ' ');
    return false;
}

// V and Q: text or bytes padded with blanks (Q: zeros); a shorter value keeps
// its length in the last byte, and the record's flag says so.
Value readVarying(const CodePage& codePage, const Field& field, const std::uint8_t* bytes,
                  bool shortValue) {
    const auto text = FieldCodec::storedText(field, bytes, shortValue);
    if (field.type == FieldType::Varbinary) return Bytes(text.begin(), text.end());
    return textValue(codePage, field, text);
}

bool writeVarying(const Cell& cell, const Value& value, Bytes& out) {
    const Field& f = cell.field;
    const bool binary = f.type == FieldType::Varbinary || f.binary();
    const std::string data = bytesOf(cell, value, binary);
    if (data.size() > f.length)
        throw doesNotFit(cell, "der Text ist " + std::to_string(data.size()) + " Bytes lang");
    padded(out, data, f.length, f.type == FieldType::Varbinary ? 0 : ' ');
    if (data.size() == f.length) return false;
    out[f.length - 1] = static_cast<std::uint8_t>(data.size());
    return true;
}

// N and F: digits right-aligned in blanks. An N(20) holds integers beyond 64
// bits: they read as their digits, exactly, never clamped.
Value readDigits(const CodePage&, const Field& field, const std::uint8_t* bytes, bool) {
    const std::string text(trim(stored(field, bytes)));
    if (text.empty()) return field.decimals == 0 ? Value(std::int64_t{0}) : Value(0.0);
    char* end = nullptr;
    if (field.decimals == 0 && text.find_first_of(".eE") == std::string::npos) {
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (end && *end == '\0') return errno == ERANGE ? Value(text) : Value(std::int64_t{v});
    }
    // A decimal point whatever the C library's locale says (a German one
    // would stop at it).
    double d = 0;
    const char* const last = text.data() + text.size();
    const auto [stop, error] =
        std::from_chars(text.data() + (text.front() == '+' ? 1 : 0), last, d);
    if (error == std::errc::invalid_argument || stop != last)
        return Null{};  // "***" overflow marks and other damage
    return error == std::errc::result_out_of_range ? Value(text) : Value(d);
}

bool writeDigits(const Cell& cell, const Value& value, Bytes& out) {
    const Field& f = cell.field;
    char buf[400];  // room for any double in fixed notation
    char* end;
    if (auto* i = std::get_if<std::int64_t>(&value); i && f.decimals == 0)
        end = std::to_chars(buf, buf + sizeof buf, *i).ptr;
    else if (auto d = asNumber(value); d && std::isfinite(*d))
        end = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed, f.decimals).ptr;
    else
        throw doesNotFit(cell, "eine Zahl wird erwartet");
    *end = '\0';
    const auto length = static_cast<std::size_t>(end - buf);
    if (length > f.length) throw doesNotFit(cell, std::string(buf) + " ist zu lang");
    out.assign(f.length, ' ');
    std::copy(buf, buf + length, out.end() - static_cast<long>(length));
    return false;
}

// I: a 32-bit integer.
Value readInteger(const CodePage&, const Field&, const std::uint8_t* bytes, bool) {
    return std::int64_t{static_cast<std::int32_t>(readLE32(bytes))};
}

bool writeInteger(const Cell& cell, const Value& value, Bytes& out) {
    std::int64_t v;
    if (auto* i = std::get_if<std::int64_t>(&value))
        v = *i;
    else if (auto d = asNumber(value); d && std::floor(*d) == *d && std::abs(*d) < 1e18)
        v = static_cast<std::int64_t>(*d);
    else
        throw doesNotFit(cell, "eine ganze Zahl wird erwartet");
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        throw doesNotFit(cell, std::to_string(v) + " liegt außerhalb von 32 Bit");
    out.resize(4);
    writeLE32(out.data(), static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    return false;
}

// B: an IEEE double.
Value readDouble(const CodePage&, const Field&, const std::uint8_t* bytes, bool) {
    double d;
    const std::uint64_t bits = readLE64(bytes);
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool writeDouble(const Cell& cell, const Value& value, Bytes& out) {
    const auto d = asNumber(value);
    if (!d) throw doesNotFit(cell, "eine Zahl wird erwartet");
    std::uint64_t bits;
    std::memcpy(&bits, &*d, sizeof bits);
    out.resize(8);
    writeLE64(out.data(), bits);
    return false;
}

// Y: a 64-bit integer, the amount times 10 000.
Value readCurrency(const CodePage&, const Field&, const std::uint8_t* bytes, bool) {
    return Currency{static_cast<std::int64_t>(readLE64(bytes))};
}

bool writeCurrency(const Cell& cell, const Value& value, Bytes& out) {
    std::int64_t scaled;
    if (auto* c = std::get_if<Currency>(&value))
        scaled = c->scaled;
    else if (auto* i = std::get_if<std::int64_t>(&value); i && std::abs(*i) < 922337203685477)
        scaled = *i * 10000;
    else if (auto d = asNumber(value); d && std::abs(*d) < 922337203685477.0)
        scaled = std::llround(*d * 10000.0);
    else
        throw doesNotFit(cell, "ein Betrag wird erwartet");
    out.resize(8);
    writeLE64(out.data(), static_cast<std::uint64_t>(scaled));
    return false;
}

// D: "JJJJMMTT", blanks for the empty date; anything else reads as empty.
Value readDate(const CodePage&, const Field& field, const std::uint8_t* bytes, bool) {
    return FieldCodec::parseDate(trim(stored(field, bytes))).value_or(Date{});
}

bool writeDate(const Cell& cell, const Value& value, Bytes& out) {
    std::optional<Date> d;
    if (auto* v = std::get_if<Date>(&value))
        d = *v;
    else if (auto* t = std::get_if<DateTime>(&value))
        d = t->date;
    else if (auto* s = std::get_if<std::string>(&value))
        d = s->empty() ? Date{} : FieldCodec::parseDate(*s);
    if (!d || (!d->empty() && !isValidDate(*d)))
        throw doesNotFit(cell, "ein Datum (JJJJ-MM-TT) wird erwartet");
    if (d->empty()) {
        out.assign(8, ' ');
        return false;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d->year, d->month, d->day);
    out.assign(buf, buf + 8);
    return false;
}

// T: the Julian day number and the milliseconds of the day; zeros (or blanks)
// for the empty datetime.
Value readDateTime(const CodePage&, const Field& field, const std::uint8_t* bytes, bool) {
    const auto* p = bytes;
    const auto jdn = static_cast<std::int32_t>(readLE32(p));
    auto ms = static_cast<std::int64_t>(static_cast<std::int32_t>(readLE32(p + 4)));
    // The highest day number has no next day to carry a time into: damage, as 0 is.
    if (jdn <= 0 || jdn == std::numeric_limits<std::int32_t>::max() ||
        stored(field, bytes) == "        ")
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

bool writeDateTime(const Cell& cell, const Value& value, Bytes& out) {
    std::optional<DateTime> t;
    if (auto* v = std::get_if<DateTime>(&value))
        t = *v;
    else if (auto* d = std::get_if<Date>(&value))
        t = DateTime{*d, 0};
    else if (auto* s = std::get_if<std::string>(&value))
        t = s->empty() ? DateTime{} : FieldCodec::parseDateTime(*s);
    if (!t || (!t->date.empty() && (!isValidDate(t->date) || t->milliseconds < 0 ||
                                    t->milliseconds >= kMillisecondsPerDay)))
        throw doesNotFit(cell, "Datum und Uhrzeit (JJJJ-MM-TT hh:mm:ss) werden erwartet");
    out.assign(8, 0);
    if (!t->date.empty()) {
        writeLE32(out.data(), static_cast<std::uint32_t>(julianDayFromDate(t->date)));
        writeLE32(out.data() + 4, static_cast<std::uint32_t>(t->milliseconds));
    }
    return false;
}

// L: "T", "t", "Y" or "y" for true, "?" for NULL (FoxPro 2), the rest false.
Value readLogical(const CodePage&, const Field&, const std::uint8_t* bytes, bool) {
    switch (bytes[0]) {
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

bool writeLogical(const Cell& cell, const Value& value, Bytes& out) {
    bool b;
    if (auto* v = std::get_if<bool>(&value))
        b = *v;
    else if (auto* i = std::get_if<std::int64_t>(&value); i && (*i == 0 || *i == 1))
        b = *i == 1;
    else
        throw doesNotFit(cell, "ein Wahrheitswert wird erwartet");
    out.assign(1, static_cast<std::uint8_t>(b ? 'T' : 'F'));
    return false;
}

// M, G, W and P: the record holds a block number (see memoBlock), not the value.
Value readMemoBlock(const CodePage&, const Field& field, const std::uint8_t*, bool) {
    throw DbfError("Das Memofeld „" + field.displayName() + "“ wird aus der Memodatei gelesen.");
}

// _NullFlags: its bytes as they are.
Value readFlags(const CodePage&, const Field& field, const std::uint8_t* bytes, bool) {
    return Bytes(bytes, bytes + field.length);
}

using Read = Value (*)(const CodePage&, const Field&, const std::uint8_t*, bool);
using Write = bool (*)(const Cell&, const Value&, Bytes&);

struct TypeCodec {
    FieldType type;
    std::uint16_t length;       // in Visual FoxPro tables; 0: each field its own
    std::uint16_t olderLength;  // the same in FoxPro 2 and dBase tables
    std::uint16_t maxLength;    // 0: as long as the descriptor says
    bool createdBinary;         // flagged binary when Visual FoxPro creates it
    std::uint8_t blank;         // the byte a blank field is filled with
    Read read;
    Write write;  // null for what is never written
};

// Every field type, as Visual FoxPro 9 and FoxPro 2 lay them out.
constexpr TypeCodec kTypes[] = {
    {FieldType::Character, 0, 0, 0, false, ' ', readCharacter, writeCharacter},
    {FieldType::Varchar, 0, 0, 0, false, ' ', readVarying, writeVarying},
    {FieldType::Varbinary, 0, 0, 0, true, 0, readVarying, writeVarying},
    {FieldType::Numeric, 0, 0, 20, false, ' ', readDigits, writeDigits},
    {FieldType::Float, 0, 0, 20, false, ' ', readDigits, writeDigits},
    {FieldType::Integer, 4, 4, 0, true, 0, readInteger, writeInteger},
    {FieldType::Double, 8, 8, 0, true, 0, readDouble, writeDouble},
    {FieldType::Currency, 8, 8, 0, true, 0, readCurrency, writeCurrency},
    {FieldType::Date, 8, 8, 0, false, ' ', readDate, writeDate},
    {FieldType::DateTime, 8, 8, 0, true, 0, readDateTime, writeDateTime},
    {FieldType::Logical, 1, 1, 0, false, 'F', readLogical, writeLogical},
    // FoxPro 2 keeps a memo's block number as 10 digits, blanks when empty.
    {FieldType::Memo, 4, 10, 0, false, 0, readMemoBlock, nullptr},
    {FieldType::General, 4, 10, 0, false, 0, readMemoBlock, nullptr},
    {FieldType::Blob, 4, 4, 0, false, 0, readMemoBlock, nullptr},
    {FieldType::Picture, 4, 10, 0, false, 0, readMemoBlock, nullptr},
    {FieldType::NullFlags, 0, 0, 0, true, 0, readFlags, nullptr},
};

// Where each type letter's codec sits in kTypes, -1 for letters of no type.
constexpr std::array<std::int8_t, 256> kTypeIndex = [] {
    std::array<std::int8_t, 256> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(kTypes); ++i)
        index[static_cast<std::uint8_t>(kTypes[i].type)] = static_cast<std::int8_t>(i);
    return index;
}();

[[noreturn]] void refuseUnknownType() {
    throw DbfError("Unbekannter Feldtyp.");  // fields come from the header's known types
}

const TypeCodec& codecOf(FieldType type) {
    const int i = kTypeIndex[static_cast<std::uint8_t>(type)];
    if (i < 0) refuseUnknownType();
    return kTypes[i];
}

}  // namespace

FieldCodec::FieldCodec(std::uint8_t codePageMark, std::string tableName)
    : m_codePage(codePageMark), m_tableName(std::move(tableName)) {}

bool FieldCodec::isKnownType(std::uint8_t letter) { return kTypeIndex[letter] >= 0; }

std::uint16_t FieldCodec::fixedLength(FieldType type, bool visualFoxPro) {
    const TypeCodec& codec = codecOf(type);
    return visualFoxPro ? codec.length : codec.olderLength;
}

std::uint16_t FieldCodec::maxLength(FieldType type) { return codecOf(type).maxLength; }

bool FieldCodec::createdBinary(FieldType type) { return codecOf(type).createdBinary; }

Value FieldCodec::read(const Field& field, const std::uint8_t* bytes, bool shortValue) const {
    return codecOf(field.type).read(m_codePage, field, bytes, shortValue);
}

std::string_view FieldCodec::storedText(const Field& field, const std::uint8_t* bytes,
                                        bool shortValue) {
    const std::string_view raw = stored(field, bytes);
    if (!shortValue || raw.empty()) return raw;
    return raw.substr(0,
                      std::min<std::size_t>(static_cast<std::uint8_t>(raw.back()), raw.size() - 1));
}

std::uint32_t FieldCodec::memoBlock(const Field& field, const std::uint8_t* bytes) {
    if (field.length == 4) return readLE32(bytes);
    const auto digits = trim(std::string_view(reinterpret_cast<const char*>(bytes), field.length));
    std::uint32_t block = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), block);
    return block;
}

Value FieldCodec::memoValue(const Field& field, const Bytes& content) const {
    if (field.type == FieldType::Memo && !field.binary())
        return m_codePage.toUtf8(
            std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    return content;
}

bool FieldCodec::write(const Field& field, const Value& value, Bytes& out) const {
    const Write writer = codecOf(field.type).write;
    if (!writer)
        throw DbfError("Das Feld „" + field.displayName() + "“ der Tabelle „" + m_tableName +
                       "“ (Typ " + std::string(1, static_cast<char>(field.type)) +
                       ") kann nicht geändert werden.");
    return writer({field, m_codePage, m_tableName}, value, out);
}

Bytes FieldCodec::blank(const Field& field) {
    if (isMemo(field.type)) return Bytes(field.length, field.length == 4 ? 0 : ' ');
    Bytes bytes(field.length, codecOf(field.type).blank);
    if (field.type == FieldType::Varchar && !bytes.empty()) bytes.back() = 0;  // length 0
    return bytes;
}

Bytes FieldCodec::memoContent(const Field& field, const Value& value) const {
    const Cell cell{field, m_codePage, m_tableName};
    // A binary memo takes text as a binary C field does.
    const std::string data = bytesOf(cell, value, field.binary());
    if (data.size() > memoLayout::kFoxProMaxSize / 2)
        throw doesNotFit(cell, "der Text ist zu lang");
    return Bytes(data.begin(), data.end());
}

void FieldCodec::writeMemoBlock(const Field& field, std::uint32_t block, std::uint8_t* bytes) {
    if (field.length == 4) return writeLE32(bytes, block);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%10u", block);
    if (block == 0) std::fill_n(digits, 10, ' ');
    std::copy_n(digits, 10, bytes);
}

std::optional<Date> FieldCodec::parseDate(std::string_view s) {
    const auto number = [&](std::size_t at, std::size_t length) {
        int n = 0;
        for (char c : s.substr(at, length)) n = n * 10 + (c - '0');
        return n;
    };
    const auto digits = [&](std::size_t at, std::size_t length) {
        return s.substr(at, length).find_first_not_of("0123456789") == std::string_view::npos;
    };
    Date d;
    if (s.size() == 10 && s[4] == '-' && s[7] == '-' && digits(0, 4) && digits(5, 2) &&
        digits(8, 2))
        d = {number(0, 4), number(5, 2), number(8, 2)};
    else if (s.size() == 8 && digits(0, 8))
        d = {number(0, 4), number(4, 2), number(6, 2)};
    else
        return std::nullopt;
    if (!isValidDate(d)) return std::nullopt;
    return d;
}

std::optional<DateTime> FieldCodec::parseDateTime(std::string_view s) {
    if (s.size() < 10) return std::nullopt;
    auto date = parseDate(s.substr(0, 10));
    if (!date) return std::nullopt;
    if (s.size() == 10) return DateTime{*date, 0};
    int h = 0, m = 0, sec = 0;
    if (s.size() != 19 || (s[10] != ' ' && s[10] != 'T') ||
        std::sscanf(std::string(s.substr(11)).c_str(), "%2d:%2d:%2d", &h, &m, &sec) != 3 ||
        h > 23 || m > 59 || sec > 59 || h < 0 || m < 0 || sec < 0)
        return std::nullopt;
    return DateTime{*date, ((h * 60 + m) * 60 + sec) * 1000};
}

}  // namespace kimset::dbf
