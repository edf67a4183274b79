// The bytes of each field type, read and written by its codec.
#include <gtest/gtest.h>

#include <limits>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/table/FieldCodec.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::TempDir;

namespace {

Field field(FieldType type, std::uint16_t length, std::uint8_t decimals = 0,
            std::uint8_t flags = 0) {
    Field f;
    f.name = "F";
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    f.flags = flags;
    return f;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// What a value is written as, byte for byte, reads back as that value.
TEST(FieldCodec, EachTypeReadsBackWhatItWrites) {
    const FieldCodec codec(0x03, "t");
    struct Case {
        Field field;
        Value value;
        Bytes stored;
        bool shortValue;
    };
    const std::vector<Case> cases = {
        {field(FieldType::Character, 8), std::string("Müller"), text("M\xFCller  "), false},
        {field(FieldType::Character, 3, 0, Field::kBinary), std::string("\xE2\x82\xAC"),
         text("\x80  "), false},
        {field(FieldType::Varchar, 5), std::string("ab"), {'a', 'b', ' ', ' ', 2}, true},
        {field(FieldType::Varchar, 3), std::string("abc"), text("abc"), false},
        {field(FieldType::Varbinary, 4), Bytes{1, 2}, {1, 2, 0, 2}, true},
        {field(FieldType::Varbinary, 4), Bytes{}, {0, 0, 0, 0}, true},
        {field(FieldType::Numeric, 5), std::int64_t{-42}, text("  -42"), false},
        {field(FieldType::Numeric, 6, 2), 3.5, text("  3.50"), false},
        {field(FieldType::Float, 8, 3), -0.5, text("  -0.500"), false},
        {field(FieldType::Integer, 4), std::int64_t{-2}, {0xFE, 0xFF, 0xFF, 0xFF}, false},
        {field(FieldType::Double, 8), 1.5, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, false},
        {field(FieldType::Currency, 8), Currency{123456}, {0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}, false},
        {field(FieldType::Date, 8), Date{2024, 2, 29}, text("20240229"), false},
        {field(FieldType::Date, 8), Date{}, text("        "), false},
        {field(FieldType::DateTime, 8),
         DateTime{Date{2024, 1, 31}, 49510000},
         {0xB5, 0x8A, 0x25, 0x00, 0x70, 0x76, 0xF3, 0x02},
         false},
        {field(FieldType::DateTime, 8), DateTime{}, Bytes(8, 0), false},
        {field(FieldType::Logical, 1), true, text("T"), false},
        {field(FieldType::Logical, 1), false, text("F"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.field.type)) + " " + toHex(c.stored));
        Bytes written;
        EXPECT_EQ(codec.write(c.field, c.value, written), c.shortValue);
        EXPECT_EQ(toHex(written), toHex(c.stored));
        EXPECT_EQ(codec.read(c.field, c.stored.data(), c.shortValue), c.value);
    }
}

TEST(FieldCodec, ReadsWhatOtherWritersStore) {
    const FieldCodec codec(0x03, "t");
    struct Case {
        Field field;
        Bytes stored;
        Value read;
    };
    const std::vector<Case> cases = {
        {field(FieldType::Numeric, 5), text("     "), std::int64_t{0}},
        {field(FieldType::Numeric, 5, 1), text("     "), 0.0},
        {field(FieldType::Numeric, 4), text("****"), Null{}},  // an overflow mark
        {field(FieldType::Date, 8), text("20230230"), Date{}},
        {field(FieldType::Date, 8), text("2023-1-1"), Date{}},
        {field(FieldType::Logical, 1), text("?"), Null{}},
        {field(FieldType::Logical, 1), text("y"), true},
        {field(FieldType::Logical, 1), text(" "), false},
        // A time stored a little short of the next second, and of the next day.
        {field(FieldType::DateTime, 8),
         {0xB5, 0x8A, 0x25, 0x00, 0x6F, 0x76, 0xF3, 0x02},
         DateTime{Date{2024, 1, 31}, 49510000}},
        {field(FieldType::DateTime, 8),
         {0xB5, 0x8A, 0x25, 0x00, 0xFF, 0x5B, 0x26, 0x05},
         DateTime{Date{2024, 2, 1}, 0}},
        {field(FieldType::DateTime, 8), text("        "), DateTime{}},
        {field(FieldType::DateTime, 8), {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, DateTime{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.field.type)) + " " + toHex(c.stored));
        EXPECT_EQ(codec.read(c.field, c.stored.data(), false), c.read);
    }
}

TEST(FieldCodec, NumbersBeyond64BitsAreNeverClamped) {
    const FieldCodec codec(0x03, "t");
    struct Case {
        std::uint8_t decimals;
        const char* stored;  // right-aligned into an N(20)
        Value read;
    };
    const std::vector<Case> cases = {
        {0, "9223372036854775807", std::int64_t{9223372036854775807}},
        {0, "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {0, "9223372036854775808", std::string("9223372036854775808")},
        {0, "-9223372036854775809", std::string("-9223372036854775809")},
        {0, "99999999999999999999", std::string("99999999999999999999")},
        {0, "1e999", std::string("1e999")},
        {0, "42", std::int64_t{42}},
        {2, "12345678901234567.89", 12345678901234567.89},
        {2, "-0.25", -0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string digits = c.stored;
        Bytes stored(20, ' ');
        std::copy(digits.begin(), digits.end(), stored.end() - static_cast<long>(digits.size()));
        EXPECT_EQ(codec.read(field(FieldType::Numeric, 20, c.decimals), stored.data(), false),
                  c.read);
    }
}

TEST(FieldCodec, RefusesWhatAFieldCannotHold) {
    const FieldCodec codec(0x03, "konten");
    const std::vector<std::tuple<Field, Value, const char*>> cases = {
        {field(FieldType::Numeric, 3), std::int64_t{1234}, "1234 ist zu lang"},
        {field(FieldType::Numeric, 3), std::string("1"), "Zahl"},
        {field(FieldType::Character, 3), std::string("vier"), "4 Bytes lang"},
        {field(FieldType::Character, 3, 0, Field::kBinary), std::string("\xE4\xB8\xAD"),
         "Windows-1252"},
        {field(FieldType::Integer, 4), std::int64_t{2147483648}, "32 Bit"},
        {field(FieldType::Integer, 4), 1.5, "ganze Zahl"},
        {field(FieldType::Date, 8), std::string("2023-02-30"), "Datum"},
        {field(FieldType::DateTime, 8), std::string("2023-02-03 24:00:00"), "Uhrzeit"},
        {field(FieldType::Logical, 1), std::string("ja"), "Wahrheitswert"},
        {field(FieldType::Currency, 8), 1e300, "Betrag"},
        {field(FieldType::General, 4), Bytes{1}, "kann nicht geändert werden"},
    };
    for (const auto& [f, value, expected] : cases) {
        SCOPED_TRACE(expected);
        Bytes out;
        const std::string message = kimset::test::errorOf([&] { codec.write(f, value, out); });
        EXPECT_NE(message.find(expected), std::string::npos) << message;
        EXPECT_NE(message.find("„konten“"), std::string::npos) << message;
    }
}

TEST(FieldCodec, DatesAreParsedInTheirTwoForms) {
    EXPECT_EQ(FieldCodec::parseDate("2024-02-29"), (Date{2024, 2, 29}));
    EXPECT_EQ(FieldCodec::parseDate("20240229"), (Date{2024, 2, 29}));
    for (const char* refused :
         {"2023-02-29", "2024-2-29", "2024-+2-01", "2024 2 1", "20241301", "", "2024-02-29 "})
        EXPECT_EQ(FieldCodec::parseDate(refused), std::nullopt) << refused;
    EXPECT_EQ(FieldCodec::parseDateTime("2024-01-31 13:45:10"),
              (DateTime{Date{2024, 1, 31}, 49510000}));
    EXPECT_EQ(FieldCodec::parseDateTime("2024-01-31T13:45:10"),
              (DateTime{Date{2024, 1, 31}, 49510000}));
    EXPECT_EQ(FieldCodec::parseDateTime("2024-01-31"), (DateTime{Date{2024, 1, 31}, 0}));
    for (const char* refused : {"2024-01-31 24:00:00", "2024-01-31 13:45", "2024-01-31x13:45:10"})
        EXPECT_EQ(FieldCodec::parseDateTime(refused), std::nullopt) << refused;
}

// Memo fields keep a block number: four bytes in Visual FoxPro tables, ten
// digits in FoxPro 2 tables, blanks there when there is no memo.
TEST(FieldCodec, MemoFieldsPointToTheirBlock) {
    for (const std::uint16_t length : {std::uint16_t{4}, std::uint16_t{10}}) {
        const Field memo = field(FieldType::Memo, length);
        Bytes bytes = FieldCodec::blank(memo);
        EXPECT_EQ(toHex(bytes), length == 4 ? "00000000" : toHex(text("          ")));
        EXPECT_EQ(FieldCodec::memoBlock(memo, bytes.data()), 0u);
        FieldCodec::writeMemoBlock(memo, 1234, bytes.data());
        EXPECT_EQ(toHex(bytes), length == 4 ? "D2040000" : toHex(text("      1234")));
        EXPECT_EQ(FieldCodec::memoBlock(memo, bytes.data()), 1234u);
    }
    const FieldCodec codec(0x03, "t");
    EXPECT_EQ(codec.memoValue(field(FieldType::Memo, 4), text("Gr\xFC\xDF")),
              Value(std::string("Grüß")));
    EXPECT_EQ(codec.memoValue(field(FieldType::Memo, 4), {}), Value(std::string()));
    for (const FieldType binary : {FieldType::General, FieldType::Blob, FieldType::Picture})
        EXPECT_EQ(codec.memoValue(field(binary, 4), {}), Value(Bytes()));
    EXPECT_EQ(codec.memoValue(field(FieldType::Memo, 4, 0, Field::kBinary), text("\x80")),
              Value(Bytes{0x80}));
}

// The lengths a table is created with are those its reader demands.
TEST(FieldCodec, TablesAreCreatedWithTheLengthsTheirReaderDemands) {
    TempDir dir;
    const auto path = dir / "types.dbf";
    createTable(path, {{"I", FieldType::Integer},
                       {"B", FieldType::Double},
                       {"Y", FieldType::Currency},
                       {"D", FieldType::Date},
                       {"T", FieldType::DateTime},
                       {"L", FieldType::Logical},
                       {"M", FieldType::Memo},
                       {"G", FieldType::General},
                       {"W", FieldType::Blob},
                       {"P", FieldType::Picture}});
    const Table t(path, Table::Access::ReadOnly);
    for (int i : t.columns()) {
        const Field& f = t.fields()[i];
        EXPECT_EQ(f.length, FieldCodec::fixedLength(f.type, true)) << f.name;
        EXPECT_EQ(f.binary(), FieldCodec::createdBinary(f.type)) << f.name;
    }
    EXPECT_THROW(createTable(dir / "wide.dbf", {{"N", FieldType::Numeric, 21}}), DbfError);
}
