// Reading real Visual FoxPro tables written by other programs.
#include <gtest/gtest.h>

#include <map>

#include "dbf/DbfError.h"
#include "dbf/Table.h"
#include "support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::samplesDir;

namespace {

struct Counts {
    std::uint32_t records = 0, deleted = 0;
    std::map<std::string, int> nulls;
};

Counts scan(const Table& t) {
    Counts c;
    c.records = t.recordCount();
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
        const Bytes rec = t.readRecord(r);
        if (Table::isDeleted(rec)) ++c.deleted;
        for (int i : t.columns()) {
            const Field& f = t.fields()[i];
            if (f.type == FieldType::Memo || f.type == FieldType::General ||
                f.type == FieldType::Blob)
                continue;
            if (isNull(t.value(rec, f))) ++c.nulls[f.name];
        }
    }
    return c;
}

struct SampleCase {
    const char* path;
    std::uint32_t records, deleted;
    std::map<std::string, int> nulls;
};

}  // namespace

TEST(SampleRead, EveryVisualFoxProSampleOpensWithRightCounts) {
    KIMSET_REQUIRE_SAMPLES();
    const std::vector<SampleCase> cases = {
        {"infused-dbf/dbase_30.dbf", 34, 0, {}},
        {"infused-dbf/dbase_31.dbf", 77, 0, {}},
        {"infused-dbf/dbase_32.dbf", 1, 0, {}},
        {"infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", 58, 2, {}},
        {"infused-dbf/foxprodb/calls.dbf", 16, 0, {}},
        {"infused-dbf/foxprodb/contacts.dbf", 5, 0, {}},
        {"infused-dbf/foxprodb/setup.dbf", 3, 0, {}},
        {"infused-dbf/foxprodb/types.dbf", 2, 0, {}},
        {"javadbf/foxpro-xsource/employees.dbf", 5, 0, {{"EXTENSION", 5}}},
        {"javadbf/foxpro-xsource/foxref_ref.dbf", 79, 0, {}},
        {"javadbf/foxpro-xsource/payments.dbf",
         5,
         0,
         {{"CREDITCARD", 5}, {"CARDHOLDER", 5}, {"CREDITCAR2", 5}, {"CREDITCAR3", 5}}},
        {"javadbf/gbk.dbf", 28, 0, {}},
        {"javadbf/bug115.dbf", 615, 0, {}},
        {"javadbf/books.dbf", 10, 0, {}},
        {"go-dbase/table/TEST.DBF", 3, 1, {}},
        {"go-dbase/database/EXPENSES.DBC", 59, 2, {}},
        {"go-dbase/database/employees.dbf", 3, 0, {}},
        {"go-dbase/database/expense categories.dbf", 5, 0, {}},
        {"go-dbase/database/expense details.dbf", 6, 0, {}},
        {"go-dbase/database/expense reports.dbf", 3, 0, {}},
        {"DBFFile/vfp9_30.dbf", 3, 1, {}},
        {"DBFFile/vfp9_30_memo.dbf", 3, 1, {}},
        {"DBFFile/vfp9_memo_bs1.dbf", 5, 0, {}},
        {"DBFFile/vfp_gb2312_memo.dbf", 4247, 0, {{"PARENTID", 2}}},
        {"FoxProDatabaseExtractor/data1.dbc", 24, 0, {}},
        {"FoxProDatabaseExtractor/table1.dbf", 0, 0, {}},
        {"php-xbase/issue115.dbf", 9, 0, {{"MASINA", 8}}},
        {"php-xbase/visual_fox_pro6.dbf", 0, 0, {}},
        {"php-xbase/vfp.dbf", 3, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Table t(samplesDir() / c.path, Table::Access::ReadOnly);
        const Counts got = scan(t);
        EXPECT_EQ(got.records, c.records);
        EXPECT_EQ(got.deleted, c.deleted);
        EXPECT_EQ(got.nulls, c.nulls);
    }
}

TEST(SampleRead, ValuesOfEveryTypeComeOutTyped) {
    KIMSET_REQUIRE_SAMPLES();
    Table t(samplesDir() / "go-dbase/table/TEST.DBF", Table::Access::ReadOnly);
    const Bytes rec = t.readRecord(1);
    const auto v = [&](const char* name) { return t.value(rec, *t.findField(name)); };
    EXPECT_EQ(v("PRODUCTID"), Value(std::int64_t{1}));
    EXPECT_EQ(v("PRODNAME"), Value(std::string("TEST PRODUCT")));
    EXPECT_EQ(v("PRICE"), Value(Currency{123456}));
    EXPECT_EQ(v("DATE"), Value(Date{2022, 4, 10}));
    EXPECT_EQ(v("ACTIVE"), Value(true));
    EXPECT_EQ(v("TAX"), Value(19.99));
    EXPECT_EQ(v("INSTOCK"), Value(std::int64_t{1}));
    EXPECT_EQ(v("VAR"), Value(std::string()));  // short V: the length byte says 0, not the padding
    EXPECT_EQ(t.value(t.readRecord(3), *t.findField("VAR")), Value(std::string("Test")));
    EXPECT_EQ(std::get<std::string>(v("VAR_NIL")), "Test value with variable length");
    EXPECT_EQ(v("VARBIN_NIL"),
              Value(Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}));
    EXPECT_TRUE(std::holds_alternative<std::string>(v("DESC")));
    const auto dt = std::get<DateTime>(v("DATETIME"));
    EXPECT_EQ(dt.date.year, 2022);

    Table v32(samplesDir() / "infused-dbf/dbase_32.dbf", Table::Access::ReadOnly);
    const Bytes r32 = v32.readRecord(1);
    // A binary V field shows its bytes as text, untranslated.
    EXPECT_EQ(v32.value(r32, v32.fields()[0]), Value(std::string("Bad Meets Evil")));
}

TEST(SampleRead, NullIntegersMemosAndCodePagesDecode) {
    KIMSET_REQUIRE_SAMPLES();
    Table gb(samplesDir() / "DBFFile/vfp_gb2312_memo.dbf", Table::Access::ReadOnly);
    int nullParents = 0;
    for (std::uint32_t r = 1; r <= gb.recordCount(); ++r)
        if (isNull(gb.value(gb.readRecord(r), *gb.findField("PARENTID")))) ++nullParents;
    EXPECT_EQ(nullParents, 2);
    // Its memo file is missing: reading a memo fails clearly, the rest reads.
    try {
        gb.value(gb.readRecord(1), *gb.findField("CONTENTS"));
        FAIL() << "missing memo file not reported";
    } catch (const DbfError& e) {
        EXPECT_NE(std::string(e.what()).find("Memodatei"), std::string::npos);
    }

    Table memo(samplesDir() / "DBFFile/vfp9_memo_bs1.dbf", Table::Access::ReadOnly);
    int empty = 0;
    for (std::uint32_t r = 1; r <= memo.recordCount(); ++r)
        if (std::get<std::string>(memo.value(memo.readRecord(r), *memo.findField("NOTES"))).empty())
            ++empty;
    EXPECT_EQ(empty, 1);

    Table cp1250(samplesDir() / "php-xbase/issue115.dbf", Table::Access::ReadOnly);
    EXPECT_EQ(cp1250.codePage().name(), "CP1250");
}

TEST(SampleRead, LongNamesComeFromTheDatabaseContainer) {
    KIMSET_REQUIRE_SAMPLES();
    Table t(samplesDir() / "go-dbase/database/employees.dbf", Table::Access::ReadOnly);
    ASSERT_NE(t.findField("departmentname"), nullptr);
    EXPECT_EQ(t.findField("departmentname")->name, "DEPARTMENT");
    EXPECT_EQ(t.findField("DEPARTMENT"), t.findField("departmentname"));
}

TEST(SampleRead, OlderDialectsReadOrFailClearly) {
    KIMSET_REQUIRE_SAMPLES();
    const std::vector<std::pair<const char*, std::uint32_t>> readable = {
        {"infused-dbf/contrast/dbase_03.dbf", 14},
        {"infused-dbf/contrast/dbase_83.dbf", 67},
        {"infused-dbf/contrast/dbase_8b.dbf", 10},
        {"php-xbase/contrast/pr90.dbf", 5},
    };
    for (const auto& [path, count] : readable) {
        SCOPED_TRACE(path);
        Table t(samplesDir() / path, Table::Access::ReadOnly);
        EXPECT_EQ(t.recordCount(), count);
        for (std::uint32_t r = 1; r <= t.recordCount(); ++r)
            for (int i : t.columns()) t.value(t.readRecord(r), t.fields()[i]);
    }
    Table pr90(samplesDir() / "php-xbase/contrast/pr90.dbf", Table::Access::ReadOnly);
    EXPECT_EQ(pr90.findField("NOTE")->length, 300);
    Table d8b(samplesDir() / "infused-dbf/contrast/dbase_8b.dbf", Table::Access::ReadOnly);
    EXPECT_FALSE(
        std::get<std::string>(d8b.value(d8b.readRecord(1), *d8b.findField("MEMO"))).empty());

    try {
        Table mazovia(samplesDir() / "infused-dbf/contrast/mazovia.dbf", Table::Access::ReadOnly);
        FAIL() << "mazovia.dbf should be refused";
    } catch (const DbfError& e) {
        EXPECT_NE(std::string(e.what()).find("mazovia.dbf"), std::string::npos) << e.what();
        // Its displacements count from 0 (0, 10): neither VFP's nor all zero.
        EXPECT_NE(std::string(e.what()).find("Position 0 statt 1"), std::string::npos) << e.what();
    }
}
