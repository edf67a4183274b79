// Reading real Visual FoxPro tables written by other programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/table/Table.h"
#include "tests/support/TestSupport.h"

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

// The text handed on without a copy is the value itself, and nothing else
// is handed on so: not NULL, not binary text, not text that needs its code page.
TEST(SampleRead, PlainTextIsTheValueOrNothing) {
    KIMSET_REQUIRE_SAMPLES();
    int plain = 0, declined = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(samplesDir())) {
        if (!equalsIgnoringCase(entry.path().extension().string(), ".dbf")) continue;
        SCOPED_TRACE(entry.path().string());
        std::unique_ptr<Table> t;
        try {
            t = std::make_unique<Table>(entry.path(), Table::Access::ReadOnly);
        } catch (const DbfError&) {
            continue;  // the dialects that fail clearly
        }
        for (std::uint32_t r = 1; r <= t->recordCount(); ++r) {
            const Bytes rec = t->readRecord(r);
            for (int i : t->columns()) {
                const Field& f = t->fields()[i];
                const auto text = t->plainText(rec, f);
                if (!text) {
                    declined += f.type == FieldType::Character;
                    continue;
                }
                EXPECT_EQ(f.type, FieldType::Character);
                EXPECT_EQ(Value(std::string(*text)), t->value(rec, f)) << r << " " << f.name;
                ++plain;
            }
        }
    }
    EXPECT_GT(plain, 8000);
    EXPECT_GT(declined, 0);  // the GBK, GB2312 and CP1250 samples' text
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
    // Their values are compared with dbfread's below.
    for (const auto& [path, count] : readable) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Table(samplesDir() / path, Table::Access::ReadOnly).recordCount(), count);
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
        // Its displacements count from 0 (0, 10), which is read; but it flags
        // its fields nullable and has no _NullFlags to say which are NULL.
        EXPECT_NE(std::string(e.what()).find("_NullFlags fehlt"), std::string::npos) << e.what();
    }
}

namespace {

// The cells of every live record as dbfread reads them: one line
// "table<TAB>row<TAB>field number<TAB>value" for C, N, F, I, D, L, M, T, Y
// and B fields; text as UTF-8 in hex, numbers as %.10g, doubles as %.17g,
// currency as its 64-bit integer, datetimes to the nearest second (as
// FoxPro's stored times are read), NULL for what it reads as None, SKIP for
// memos it cannot read (missing file, binary blocks, dBase IV). V fields are
// left out: dbfread reads them as C, their length byte as text.
const char* const kDbfreadCells = R"(
import sys, datetime, dbfread
from dbfread.field_parser import FieldParser
class Parser(FieldParser):  # Q and W are unknown to dbfread
    def parseQ(self, field, data): return None
    def parseW(self, field, data): return None
pages = {0x00: 'cp1252', 0x03: 'cp1252', 0x7A: 'gbk', 0xC8: 'cp1250'}
for path in sys.argv[1:]:
    head = open(path, 'rb').read(30)
    mark = head[29]
    # dBase IV memos: dbfread reads to an end mark past the stored length.
    dbase4 = head[0] == 0x8B
    table = dbfread.DBF(path, encoding=pages[mark], ignore_missing_memofile=True,
                        char_decode_errors='replace', parserclass=Parser, recfactory=None)
    for row, record in enumerate(table):
        for index, (f, (name, v)) in enumerate(zip(table.fields, record)):
            if f.type not in 'CNFIDLMTYB':
                continue
            if f.type == 'M' and (dbase4 or table.memofilename is None or
                                  not isinstance(v, (str, type(None)))):
                text = 'SKIP'
            elif v is None:
                text = 'NULL'
            elif f.type in 'CM':
                text = v.encode('utf-8').hex().upper()
            elif f.type == 'D':
                text = v.isoformat()
            elif f.type == 'L':
                text = 'T' if v else 'F'
            elif f.type == 'T':
                second = v + datetime.timedelta(milliseconds=500)
                text = second.strftime('%Y-%m-%d %H:%M:%S')
            elif f.type == 'Y':
                text = str(int(v * 10000))
            elif f.type == 'B':
                text = '%.17g' % v
            else:
                text = '%.10g' % v
            print(path, row, index, text, sep='\t')
)";

#if KIMSET_TESTS_USE_POSIX
std::string cell(const Table& t, const Bytes& rec, const Field& f) {
    const std::string raw(rec.begin() + f.offset, rec.begin() + f.offset + f.length);
    const auto blank = raw.find_first_not_of(" *") == std::string::npos;
    Value v;
    try {
        v = t.value(rec, f);
    } catch (const DbfError&) {
        return "SKIP";  // a memo whose file is missing
    }
    const auto hex = [](const std::string& s) { return toHex(Bytes(s.begin(), s.end())); };
    char number[64];
    switch (f.type) {
        case FieldType::Character:
        case FieldType::Integer:
            if (isNull(v)) return "SKIP";  // dbfread does not read _NullFlags
            if (f.type == FieldType::Character) return hex(std::get<std::string>(v));
            std::snprintf(number, sizeof number, "%.10g",
                          static_cast<double>(std::get<std::int64_t>(v)));
            return number;
        case FieldType::Numeric:
        case FieldType::Float: {
            if (blank || isNull(v)) return "NULL";
            const double d = std::holds_alternative<double>(v)
                                 ? std::get<double>(v)
                                 : static_cast<double>(std::get<std::int64_t>(v));
            std::snprintf(number, sizeof number, "%.10g", d);
            return number;
        }
        case FieldType::Date: {
            const auto& d = std::get<Date>(v);
            return d.empty() ? "NULL" : toDisplayText(v);
        }
        case FieldType::Logical:
            if (raw == " " || isNull(v)) return "NULL";
            return std::get<bool>(v) ? "T" : "F";
        case FieldType::Memo:
            if (std::holds_alternative<Bytes>(v)) return "SKIP";
            return std::get<std::string>(v).empty() ? "NULL" : hex(std::get<std::string>(v));
        case FieldType::DateTime:
            if (isNull(v)) return "SKIP";
            return std::get<DateTime>(v).date.empty() ? "NULL" : toDisplayText(v);
        case FieldType::Currency:
            if (isNull(v)) return "SKIP";
            return std::to_string(std::get<Currency>(v).scaled);
        case FieldType::Double:
            if (isNull(v)) return "SKIP";
            std::snprintf(number, sizeof number, "%.17g", std::get<double>(v));
            return number;
        default:
            return "";
    }
}
#endif

}  // namespace

// Linux only: dbfread, the independent reader, is a Linux program.
#if KIMSET_TESTS_USE_POSIX
TEST(SampleRead, EveryValueAgreesWithDbfread) {
    KIMSET_REQUIRE_SAMPLES();
    // The samples dbfread can read (it drops mazovia.dbf's rows and does not
    // know the .dct of database containers, whose memos it skips).
    const std::vector<std::string> samples = {"infused-dbf/dbase_30.dbf",
                                              "infused-dbf/dbase_31.dbf",
                                              "infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC",
                                              "infused-dbf/foxprodb/calls.dbf",
                                              "infused-dbf/foxprodb/contacts.dbf",
                                              "infused-dbf/foxprodb/setup.dbf",
                                              "infused-dbf/foxprodb/types.dbf",
                                              "javadbf/foxpro-xsource/employees.dbf",
                                              "javadbf/foxpro-xsource/foxref_ref.dbf",
                                              "javadbf/foxpro-xsource/payments.dbf",
                                              "javadbf/gbk.dbf",
                                              "javadbf/bug115.dbf",
                                              "javadbf/books.dbf",
                                              "go-dbase/table/TEST.DBF",
                                              "go-dbase/database/EXPENSES.DBC",
                                              "go-dbase/database/employees.dbf",
                                              "go-dbase/database/expense categories.dbf",
                                              "go-dbase/database/expense details.dbf",
                                              "go-dbase/database/expense reports.dbf",
                                              "DBFFile/vfp9_30.dbf",
                                              "DBFFile/vfp9_30_memo.dbf",
                                              "DBFFile/vfp9_memo_bs1.dbf",
                                              "DBFFile/vfp_gb2312_memo.dbf",
                                              "FoxProDatabaseExtractor/data1.dbc",
                                              "FoxProDatabaseExtractor/table1.dbf",
                                              "php-xbase/issue115.dbf",
                                              "php-xbase/visual_fox_pro6.dbf",
                                              "php-xbase/vfp.dbf",
                                              "infused-dbf/contrast/dbase_03.dbf",
                                              "infused-dbf/contrast/dbase_83.dbf",
                                              "infused-dbf/contrast/dbase_8b.dbf",
                                              "php-xbase/contrast/pr90.dbf"};
    std::string script = std::string("import sys\nsys.argv = ['cells'");
    for (const auto& s : samples) script += ", r\"\"\"" + (samplesDir() / s).string() + "\"\"\"";
    script += "]\n" + std::string(kDbfreadCells);
    std::istringstream theirs(kimset::test::runPython(script));

    std::map<std::string, std::pair<FieldType, std::string>> ours;  // type and cell
    for (const auto& s : samples) {
        const auto path = (samplesDir() / s).string();
        Table t(path, Table::Access::ReadOnly);
        int row = 0;
        for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
            const Bytes rec = t.readRecord(r);
            if (Table::isDeleted(rec)) continue;
            for (int i : t.columns()) {
                const Field& f = t.fields()[i];
                ours[path + "\t" + std::to_string(row) + "\t" + std::to_string(f.descriptorIndex)] =
                    {f.type, cell(t, rec, f)};
            }
            ++row;
        }
    }
    int compared = 0;
    std::map<char, int> comparedByType;
    std::set<std::string> tables;
    for (std::string line; std::getline(theirs, line);) {
        const auto cut = line.rfind('\t');
        const std::string key = line.substr(0, cut), value = line.substr(cut + 1);
        const auto it = ours.find(key);
        ASSERT_NE(it, ours.end()) << key;
        const auto& [type, cell] = it->second;
        if (value == "SKIP" || cell == "SKIP") continue;
        EXPECT_EQ(cell, value) << key;
        ++compared;
        ++comparedByType[static_cast<char>(type)];
        tables.insert(key.substr(0, key.find('\t')));
    }
    EXPECT_EQ(tables.size(), samples.size() - 2);  // two samples have no rows
    EXPECT_GT(compared, 20000);
    for (const char type : std::string("CNFIDLMTYB"))
        EXPECT_GT(comparedByType[type], 0) << "no " << type << " value compared";
}
#endif
