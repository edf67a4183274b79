// Writing single fields in place, exactly as Visual FoxPro encodes them.
#include <gtest/gtest.h>

#include <tuple>

#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::differingOffsets;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

const std::vector<FieldDefinition> kAllTypes = {
    {"I", FieldType::Integer},
    {"INUL", FieldType::Integer, 0, 0, true},
    {"N3", FieldType::Numeric, 3},
    {"N10", FieldType::Numeric, 10, 2},
    {"F", FieldType::Float, 8, 3},
    {"B", FieldType::Double, 8, 2},
    {"Y", FieldType::Currency},
    {"L", FieldType::Logical},
    {"D", FieldType::Date},
    {"T", FieldType::DateTime},
    {"C", FieldType::Character, 10},
    {"V", FieldType::Varchar, 10, 0, true},
    {"AUTO", FieldType::Integer, 0, 0, false, true},
};

std::filesystem::path makeTable(const TempDir& dir, int rows) {
    const auto path = dir / "all.dbf";
    createTable(path, kAllTypes);
    Table t(path, Table::Access::ReadWrite);
    TableChange c(t);
    for (int i = 0; i < rows; ++i) c.appendBlank();
    c.commit();
    return path;
}

}  // namespace

TEST(FieldWrite, EncodesEachTypeAndChangesOnlyItsBytes) {
    struct Case {
        const char* field;
        Value value;
        Bytes stored;
    };
    const std::vector<Case> cases = {
        {"I", std::int64_t{-2}, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"I", std::int64_t{2147483647}, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"INUL", std::int64_t{7}, {7, 0, 0, 0}},
        {"N3", std::int64_t{-12}, Bytes{'-', '1', '2'}},
        {"N3", std::int64_t{5}, Bytes{' ', ' ', '5'}},
        {"N10", 3.14159, Bytes{' ', ' ', ' ', ' ', ' ', ' ', '3', '.', '1', '4'}},
        {"F", -0.5, Bytes{' ', ' ', '-', '0', '.', '5', '0', '0'}},
        {"B", 1.5, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        {"Y", Currency{123456}, {0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}},
        {"Y", 2.5, {0xA8, 0x61, 0, 0, 0, 0, 0, 0}},
        {"L", true, Bytes{'T'}},
        {"D", Date{2024, 2, 29}, Bytes{'2', '0', '2', '4', '0', '2', '2', '9'}},
        {"D", std::string("1999-12-31"), Bytes{'1', '9', '9', '9', '1', '2', '3', '1'}},
        {"T",
         DateTime{Date{2024, 1, 31}, 49510000},
         {0xB5, 0x8A, 0x25, 0x00, 0x70, 0x76, 0xF3, 0x02}},
        {"C", std::string("Müller"), Bytes{'M', 0xFC, 'l', 'l', 'e', 'r', ' ', ' ', ' ', ' '}},
        {"V", std::string("abc"), Bytes{'a', 'b', 'c', ' ', ' ', ' ', ' ', ' ', ' ', 3}},
        {"V", std::string("0123456789"), Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + toDisplayText(c.value));
        TempDir dir;
        const auto path = makeTable(dir, 3);
        const Bytes before = readFile(path);
        Table t(path, Table::Access::ReadWrite);
        const Field& f = *t.findField(c.field);
        TableChange change(t);
        change.setValue(2, f, c.value);
        change.commit();
        const Bytes after = readFile(path);
        ASSERT_EQ(before.size(), after.size());
        const std::size_t fieldStart = t.headerLength() + t.recordLength() + f.offset;
        const Field& flags = t.fields().back();
        const std::size_t flagsByte = t.headerLength() + t.recordLength() + flags.offset;
        EXPECT_EQ(toHex(Bytes(after.begin() + fieldStart, after.begin() + fieldStart + f.length)),
                  toHex(c.stored));
        for (auto at : differingOffsets(before, after)) {
            const bool inField = at >= fieldStart && at < fieldStart + f.length;
            const bool headerDate = at >= 1 && at <= 3;
            EXPECT_TRUE(inField || headerDate || at == flagsByte) << "byte " << at << " changed";
        }
        // It reads back as written (reals are checked through their stored bytes above).
        const Value back = t.value(t.readRecord(2), f);
        EXPECT_FALSE(isNull(back));
        if (std::holds_alternative<std::int64_t>(c.value) ||
            std::holds_alternative<std::string>(c.value) || std::holds_alternative<Date>(c.value) ||
            std::holds_alternative<bool>(c.value)) {
            EXPECT_EQ(toDisplayText(back), toDisplayText(c.value));
        }
    }
}

TEST(FieldWrite, NullBitsFollowWrites) {
    TempDir dir;
    const auto path = makeTable(dir, 2);
    Table t(path, Table::Access::ReadWrite);
    const Field& inul = *t.findField("INUL");
    const Field& v = *t.findField("V");
    // Appended blank records start NULL in nullable fields.
    EXPECT_TRUE(isNull(t.value(t.readRecord(1), inul)));
    {
        TableChange c(t);
        c.setValue(1, inul, std::int64_t{5});
        c.setValue(1, v, std::string("xy"));
        c.commit();
    }
    EXPECT_EQ(t.value(t.readRecord(1), inul), Value(std::int64_t{5}));
    EXPECT_EQ(t.value(t.readRecord(1), v), Value(std::string("xy")));
    EXPECT_TRUE(isNull(t.value(t.readRecord(2), inul)));
    {
        TableChange c(t);
        c.setValue(1, inul, Null{});
        c.commit();
    }
    EXPECT_TRUE(isNull(t.value(t.readRecord(1), inul)));
    EXPECT_EQ(t.value(t.readRecord(1), v), Value(std::string("xy")));
}

TEST(FieldWrite, RefusedValuesWriteNothing) {
    TempDir dir;
    const auto path = makeTable(dir, 2);
    const Bytes before = readFile(path);
    Table t(path, Table::Access::ReadWrite);
    const std::vector<std::tuple<const char*, Value, const char*>> cases = {
        {"N3", std::int64_t{1234}, "passt nicht"},
        {"N3", std::string("1"), "Zahl"},
        {"C", std::string("elf Zeichen"), "passt nicht"},
        {"C", std::string("\xE2\x82\xAC\xE4\xB8\xAD"), "Codepage"},  // € fits cp1252, 中 does not
        {"I", std::int64_t{2147483648}, "32 Bit"},
        {"I", Null{}, "NULL"},
        {"AUTO", std::int64_t{3}, "automatisch"},
        {"D", std::string("2023-02-30"), "Datum"},
        {"L", std::string("ja"), "Wahrheitswert"},
    };
    for (const auto& [field, value, expected] : cases) {
        SCOPED_TRACE(field);
        TableChange c(t);
        try {
            c.setValue(1, *t.findField(field), value);
            c.commit();
            ADD_FAILURE() << "accepted";
        } catch (const DbfError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
    // A statement failing on its second row leaves the first unwritten too.
    {
        TableChange c(t);
        c.setValue(1, *t.findField("N3"), std::int64_t{1});
        EXPECT_THROW(c.setValue(2, *t.findField("N3"), std::int64_t{1000}), DbfError);
        c.discard();
    }
    EXPECT_EQ(readFile(path), before);

    Table readOnly(path, Table::Access::ReadOnly);
    TableChange c(readOnly);
    EXPECT_THROW(c.setValue(1, *readOnly.findField("I"), std::int64_t{1}), DbfError);
}

// Linux only: dbfread, the independent reader, is a Linux program.
#if KIMSET_TESTS_USE_POSIX
TEST(FieldWrite, SampleCopiesChangeOnlyTheFieldAndDbfreadAgrees) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto path = kimset::test::copySample("DBFFile/vfp9_30.dbf", dir.path());
    const Bytes before = readFile(path);
    {
        Table t(path, Table::Access::ReadWrite);
        TableChange c(t);
        for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
            c.setValue(r, *t.findField("FIELD4"), 1234.5 + r);
            c.setValue(r, *t.findField("FIELD1"), std::string("Grüße ") + std::to_string(r));
        }
        c.commit();
        const Bytes after = readFile(path);
        for (auto at : differingOffsets(before, after)) {
            const bool headerDate = at >= 1 && at <= 3;
            bool inField = false;
            for (const char* name : {"FIELD4", "FIELD1"}) {
                const Field& f = *t.findField(name);
                const auto rel = (at - t.headerLength()) % t.recordLength();
                inField = inField ||
                          (at >= t.headerLength() && rel >= f.offset && rel < f.offset + f.length);
            }
            EXPECT_TRUE(headerDate || inField) << "byte " << at;
        }
    }
    const auto out = kimset::test::runPython(
        "import dbfread\n"
        "t = dbfread.DBF('" +
        path.string() +
        "', ignore_missing_memofile=True, encoding='cp1252', load=True)\n"
        "for r in t.records: print(r['FIELD1'], r['FIELD4'])\n");
    EXPECT_EQ(out, "Grüße 1 1235.5\nGrüße 2 1236.5\n");  // record 3 is deleted
}
#endif
