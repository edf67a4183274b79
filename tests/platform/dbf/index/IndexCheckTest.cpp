// Index key expressions, key encoding and the read-only index check.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/Collation.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/index/KeyEncoding.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::samplesDir;
using kimset::test::TempDir;

namespace {

std::string text(const KeyExpression::Result& r) {
    if (auto* s = std::get_if<std::string>(&r)) return *s;
    if (auto* b = std::get_if<bool>(&r)) return *b ? ".T." : ".F.";
    if (std::holds_alternative<KeyExpression::Null>(r)) return ".NULL.";
    return "?";
}

}  // namespace

TEST(IndexCheck, EveryIndexVisualFoxProWroteMatchesItsTable) {
    KIMSET_REQUIRE_SAMPLES();
    for (const char* path :
         {"infused-dbf/foxprodb/calls.dbf", "infused-dbf/foxprodb/contacts.dbf",
          "infused-dbf/foxprodb/setup.dbf", "infused-dbf/foxprodb/types.dbf",
          "infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", "javadbf/foxpro-xsource/employees.dbf",
          "javadbf/foxpro-xsource/foxref_ref.dbf", "javadbf/foxpro-xsource/payments.dbf",
          "go-dbase/database/employees.dbf", "go-dbase/database/expense categories.dbf",
          "go-dbase/database/expense details.dbf", "go-dbase/database/expense reports.dbf",
          "go-dbase/database/EXPENSES.DBC", "FoxProDatabaseExtractor/data1.dbc"}) {
        SCOPED_TRACE(path);
        Table t(samplesDir() / path, Table::Access::ReadOnly);
        ASSERT_NE(t.structuralIndex(), nullptr);
        const auto problem = verifyStructuralIndex(t);
        EXPECT_FALSE(problem) << *problem;
    }
    // issue115.dbf was changed by another program after its index was written:
    // rows 3 to 9 are not in the candidate tag COD.
    Table stale(samplesDir() / "php-xbase/issue115.dbf", Table::Access::ReadOnly);
    const auto problem = verifyStructuralIndex(stale);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("„COD“"), std::string::npos) << *problem;
    EXPECT_NE(problem->find("Datensatz 3"), std::string::npos) << *problem;
}

TEST(IndexCheck, ABytePatchedBehindTheIndexsBackIsFound) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto path = kimset::test::copySample("infused-dbf/foxprodb/calls.dbf", dir.path());
    Table t(path, Table::Access::ReadOnly);
    const std::uint64_t at =
        t.headerLength() + 4 * t.recordLength() + t.findField("CONTACT_ID")->offset;
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.put(static_cast<char>(0x7F));
    }
    Table changed(path, Table::Access::ReadOnly);
    const auto problem = verifyStructuralIndex(changed);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("CONTACT_ID"), std::string::npos) << *problem;
}

// A value the key reads may be damaged (here a memo block past the memo
// file's end): that tag is named as not checkable, the others are checked.
TEST(IndexCheck, ADamagedValueStopsOnlyTheTagsThatReadIt) {
    TempDir dir;
    const auto path = dir / "t.dbf";
    createTable(path, {{"ID", FieldType::Integer}, {"NOTES", FieldType::Memo}});
    {
        // An empty memo file: the next free block (8) and the block size (64).
        Bytes memo(512, 0);
        memo[3] = 8;
        memo[7] = 64;
        std::ofstream(dir / "t.fpt", std::ios::binary)
            .write(reinterpret_cast<const char*>(memo.data()), 512);
    }
    {
        Table t(path, Table::Access::ReadWrite);
        TableChange c(t);
        for (std::int64_t i = 1; i <= 3; ++i) {
            const std::uint32_t r = c.appendBlank();
            c.setValue(r, *t.findField("ID"), i);
            c.setValue(r, *t.findField("NOTES"), std::string("Notiz ") + std::to_string(i));
        }
        c.commit();
    }
    createStructuralIndex(path, {{"ID", "id", ""}, {"NOTE", "PADR(notes, 8)", ""}});
    {
        Table t(path, Table::Access::ReadOnly);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(t.headerLength() + t.findField("NOTES")->offset));
        f.write("\xFF\xFF\xFF\x7F", 4);  // block 2,147,483,647 of record 1
    }
    Table t(path, Table::Access::ReadOnly);
    const auto checks = checkStructuralIndex(t);
    ASSERT_EQ(checks.size(), 2u);
    for (const auto& check : checks) {
        SCOPED_TRACE(check.tag);
        EXPECT_EQ(check.state,
                  check.tag == "ID" ? TagCheck::State::Consistent : TagCheck::State::NotCheckable);
    }
}

TEST(IndexCheck, ExpressionsEvaluateAsVisualFoxProDoes) {
    TempDir dir;
    const auto path = dir / "t.dbf";
    createTable(path, {{"NAME", FieldType::Character, 8},
                       {"N", FieldType::Numeric, 8, 2},
                       {"I", FieldType::Integer},
                       {"D", FieldType::Date},
                       {"T", FieldType::DateTime},
                       {"L", FieldType::Logical},
                       {"NUL", FieldType::Character, 3, 0, true}});
    Table t(path, Table::Access::ReadWrite);
    {
        TableChange c(t);
        const auto r = c.appendBlank();
        c.setValue(r, *t.findField("NAME"), std::string(" Grüße"));
        c.setValue(r, *t.findField("N"), 12.5);
        c.setValue(r, *t.findField("I"), std::int64_t{-2});
        c.setValue(r, *t.findField("D"), Date{2024, 2, 29});
        c.setValue(r, *t.findField("T"), DateTime{Date{2024, 1, 31}, 49510000});
        c.setValue(r, *t.findField("L"), true);
        c.setDeleted(r, true);
        c.commit();
    }
    const Bytes rec = t.readRecord(1);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"name",
         " Gr\xFC\xDF"
         "e  "},
        {"UPPER(name)",
         " GR\xDC\xDF"
         "E  "},
        {"LOWER(t.name)",
         " gr\xFC\xDF"
         "e  "},
        {"ALLTRIM(name) + '|'",
         "Gr\xFC\xDF"
         "e|"},
        {"LEFT(name, 3)", " Gr"},
        {"PADR(ALLTRIM(name), 7, '*')",
         "Gr\xFC\xDF"
         "e**"},
        {"STR(n)", "        13"},
        {"STR(n, 6, 1)", "  12.5"},
        {"STR(i, 3)", " -2"},
        {"STR(n, 1)", "*"},
        {"DTOS(d)", "20240229"},
        {"TTOC(t, 1)", "20240131134510"},
        {"BINTOC(i)", std::string("\x7F\xFF\xFF\xFE", 4)},
        {"DELETED()", ".T."},
        {".NOT.DELETED()", ".F."},
        {"!l", ".F."},
        {"nul", ".NULL."},
        {"nul + name", ".NULL."},
    };
    for (const auto& [expression, expected] : cases) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(text(KeyExpression(expression, t).evaluate(rec)), expected);
    }
    const KeyExpression mixed("STR(i) + name + LOWER(t.name)", t);
    EXPECT_EQ(mixed.fields(), (std::vector<const Field*>{t.findField("I"), t.findField("NAME")}));
    EXPECT_FALSE(mixed.usesDeleted());
    EXPECT_TRUE(KeyExpression(".NOT.DELETED()", t).usesDeleted());
    EXPECT_TRUE(KeyExpression("!DELETED()", t).fields().empty());
    for (const char* unsupported : {"myudf(name)", "&macro", "fehlt", "name +", "STR(name)"}) {
        SCOPED_TRACE(unsupported);
        EXPECT_THROW(KeyExpression(unsupported, t).evaluate(rec), UnsupportedExpression);
    }
}

TEST(IndexCheck, KeysAreEncodedInSortOrder) {
    using N = KeyExpression::Number;
    EXPECT_EQ(toHex(encodeKey(N{10248, true}, 4, false)), "80002808");
    EXPECT_EQ(toHex(encodeKey(N{-1, true}, 4, false)), "7FFFFFFF");
    EXPECT_EQ(toHex(encodeKey(N{7, true}, 5, true)), "8080000007");
    EXPECT_EQ(toHex(encodeKey(KeyExpression::Null{}, 5, true)), "0000000000");
    EXPECT_EQ(toHex(encodeKey(std::string("ab"), 4, false)), "61622020");
    EXPECT_EQ(toHex(encodeKey(true, 1, false)), "54");
    std::vector<Bytes> keys;
    for (double v : {-1e9, -2.5, -1.0, 0.0, 0.5, 1.0, 3.5, 1e9})
        keys.push_back(encodeKey(N{v, false}, 8, false));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

// Visual FoxPro names a tag's collation in its header and stores weights of
// that collation as keys. A collation without a weight table here is named
// and its character tags are never written. The fixture is setup.dbf with the
// collation of its tag KEY_NAME renamed PINYIN.
TEST(IndexCheck, TagsInCollationsWithoutWeightsAreNamedAndNeverWritten) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto path = kimset::test::copySample("infused-dbf/foxprodb/setup.dbf", dir.path());
    std::filesystem::path cdx;
    {
        Table t(path, Table::Access::ReadOnly);
        ASSERT_EQ(t.structuralIndex()->tags().size(), 1u);
        const IndexTag& tag = t.structuralIndex()->tags()[0];
        EXPECT_TRUE(Collation::isMachine(tag.collation)) << tag.collation;
        cdx = t.structuralIndex()->path();
        std::fstream f(cdx, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(tag.headerOffset + cdx::kCollation));
        f.write("PINYIN", 6);
    }
    const Bytes table = kimset::test::readFile(path);
    const Bytes index = kimset::test::readFile(cdx);

    Table t(path, Table::Access::ReadWrite);
    EXPECT_EQ(t.structuralIndex()->tags()[0].collation, "PINYIN");
    const auto problem = verifyStructuralIndex(t);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("„KEY_NAME“"), std::string::npos) << *problem;
    EXPECT_NE(problem->find("Sortierfolge PINYIN wird nicht unterstützt"), std::string::npos)
        << *problem;

    // Changing the key or appending would change the tag: refused, nothing written.
    for (const auto& change : std::vector<std::function<void(TableChange&)>>{
             [&](TableChange& c) { c.setValue(1, *t.findField("KEY_NAME"), std::string("x")); },
             [&](TableChange& c) { c.appendBlank(); },
         }) {
        TableChange c(t);
        const std::string message = kimset::test::errorOf([&] {
            change(c);
            c.commit();
        });
        EXPECT_NE(message.find("Der Index-Tag „KEY_NAME“ der Tabelle „setup“ kann nicht "
                               "mitgepflegt werden, daher wird nichts geändert: Sortierfolge "
                               "PINYIN wird nicht unterstützt."),
                  std::string::npos)
            << message;
        c.discard();
    }
    EXPECT_EQ(kimset::test::readFile(path), table);
    EXPECT_EQ(kimset::test::readFile(cdx), index);

    // A column no tag reads can still be written; the index stays as it is.
    TableChange c(t);
    c.setValue(1, *t.findField("VALUE"), std::int64_t{7});
    c.commit();
    EXPECT_NE(kimset::test::readFile(path), table);
    EXPECT_EQ(kimset::test::readFile(cdx), index);
}
