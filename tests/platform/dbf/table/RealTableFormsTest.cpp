// Forms of FoxPro tables that other writers produce: descriptors without
// displacements, binary (NOCPTRANS) text fields, FoxPro 2 tables with a
// structural compound index.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableLayout.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::copySample;
using kimset::test::differingOffsets;
using kimset::test::errorOf;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

void patchFile(const std::filesystem::path& path, std::uint64_t offset, const Bytes& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

// How other writers store displacements: all 0, or each one lower than
// Visual FoxPro does (counted from 0).
enum class Displacements { Zero, FromZero };

// Rewrites the displacement of the given descriptors (all when empty) in `form`.
void rewriteDisplacements(const std::filesystem::path& path, Displacements form,
                          std::vector<int> only = {}) {
    const Table t(path, Table::Access::ReadOnly);
    if (only.empty())
        for (const auto& f : t.fields()) only.push_back(f.descriptorIndex);
    for (int i : only) {
        Bytes displacement(4, 0);
        if (form == Displacements::FromZero)
            writeLE32(displacement.data(), t.fields()[static_cast<std::size_t>(i)].offset - 1);
        patchFile(path,
                  dbfLayout::descriptorAt(static_cast<std::uint64_t>(i)) + dbfLayout::kFieldOffset,
                  displacement);
    }
}

// The independent reader's entries of every tag against ours.
void expectIndependentReaderAgrees(const Table& t, const std::string& characterTag) {
#if KIMSET_TESTS_USE_POSIX  // the independent reader is a Linux program
    const auto theirs = kimset::test::runPython(
        "import runpy, sys\nsys.argv = ['read_cdx', r'''" + t.structuralIndexPath().string() +
        "''', '" + characterTag + "']\nrunpy.run_path('" KIMSET_TEST_TOOLS "/read_cdx.py')\n");
    std::ostringstream ours;
    for (const auto& tag : t.structuralIndex()->tags())
        t.structuralIndex()->forEachKey(
            tag.headerOffset, tag.keyLength,
            [&](const Bytes& key, std::uint32_t record) {
                ours << tag.name << ' ' << record << ' ' << toHex(key) << '\n';
            },
            tag.name == characterTag ? ' ' : 0);
    EXPECT_EQ(theirs, ours.str());
#else
    (void)t;
    (void)characterTag;
#endif
}

}  // namespace

TEST(RealTableForms, DisplacementsOfOtherWritersFollowTheFieldLengths) {
    KIMSET_REQUIRE_SAMPLES();
    for (const auto form : {Displacements::Zero, Displacements::FromZero}) {
        SCOPED_TRACE(form == Displacements::Zero ? "all 0" : "counted from 0");
        // A real table with memo, index, NULL cells and _NullFlags, once as
        // written and once with the other writer's displacements.
        TempDir plainDir, otherDir;
        const auto plain = copySample("javadbf/foxpro-xsource/employees.dbf", plainDir.path());
        const auto other = copySample("javadbf/foxpro-xsource/employees.dbf", otherDir.path());
        rewriteDisplacements(other, form);
        ASSERT_NE(readFile(plain), readFile(other));
        {
            Table a(plain, Table::Access::ReadOnly), b(other, Table::Access::ReadOnly);
            ASSERT_EQ(a.fields().size(), b.fields().size());
            for (std::uint32_t r = 1; r <= a.recordCount(); ++r)
                for (int i : a.columns())
                    EXPECT_EQ(a.value(a.readRecord(r), a.fields()[i]),
                              b.value(b.readRecord(r), b.fields()[i]))
                        << "record " << r << " field " << a.fields()[i].name;
        }
        // The same change gives the same bytes, in the table and in its index.
        for (const auto& path : {plain, other}) {
            Table t(path, Table::Access::ReadWrite);
            TableChange change(t);
            change.setValue(2, *t.findField("LASTNAME"), std::string("Quast"));
            change.setValue(3, *t.findField("EMPLOYEEID"), std::int64_t{77});
            change.setValue(4, *t.findField("EXTENSION"), std::string("12"));
            change.commit();
        }
        const auto differing = differingOffsets(readFile(plain), readFile(other));
        const Table t(plain, Table::Access::ReadOnly);
        for (std::size_t at : differing) {
            const std::size_t inDescriptor =
                (at - dbfLayout::kHeaderSize) % dbfLayout::kDescriptorSize;
            EXPECT_TRUE(at >= dbfLayout::kHeaderSize && at < t.headerLength() &&
                        inDescriptor >= dbfLayout::kFieldOffset &&
                        inDescriptor < dbfLayout::kFieldOffset + 4)
                << "byte " << at;
        }
        EXPECT_EQ(readFile(plainDir / "employees.cdx"), readFile(otherDir / "employees.cdx"));

        // The other form in one descriptor only contradicts the lengths: refused.
        TempDir mixedDir;
        const auto mixed = copySample("javadbf/foxpro-xsource/employees.dbf", mixedDir.path());
        rewriteDisplacements(mixed, form, {1});
        const std::string message = errorOf([&] { Table(mixed, Table::Access::ReadOnly); });
        EXPECT_NE(message.find("Feld EMPLOYEENU liegt an Position"), std::string::npos) << message;
    }
}

TEST(RealTableForms, BinaryTextFieldsShowTheirBytesUntranslatedBothWays) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto path = copySample("FoxProDatabaseExtractor/table1.dbf", dir.path());
    Table t(path, Table::Access::ReadWrite);
    // Bytes Windows-1252 names, one it leaves unassigned (0x81), and an
    // ordinary field beside them for contrast.
    const std::string text = "\xE2\x82\xAC\xC3\xBC\xC2\x81x";  // "€ü\u0081x"
    std::uint32_t record = 0;
    {
        TableChange change(t);
        record = change.appendBlank();
        change.setValue(record, *t.findField("CHARACTERB"), text);
        change.setValue(record, *t.findField("VARCHARBIN"), text);
        change.setValue(record, *t.findField("CHARACTER"), std::string("\xC3\xBC"));
        change.commit();
    }
    const Bytes rec = t.readRecord(record);
    const auto stored = [&](const char* name, std::size_t n) {
        const Field& f = *t.findField(name);
        return Bytes(rec.begin() + f.offset, rec.begin() + f.offset + static_cast<long>(n));
    };
    EXPECT_EQ(stored("CHARACTERB", 5), (Bytes{0x80, 0xFC, 0x81, 'x', ' '}));
    EXPECT_EQ(stored("VARCHARBIN", 4), (Bytes{0x80, 0xFC, 0x81, 'x'}));
    EXPECT_EQ(stored("CHARACTER", 1), Bytes{0xFC});
    EXPECT_EQ(t.value(rec, *t.findField("CHARACTERB")), Value(text));
    EXPECT_EQ(t.value(rec, *t.findField("VARCHARBIN")), Value(text));

    // A character with no byte is refused, and nothing is written.
    const Bytes before = readFile(path);
    TableChange change(t);
    EXPECT_NE(errorOf([&] {
                  change.setValue(record, *t.findField("CHARACTERB"), std::string("\xE2\x86\x92"));
              }).find("Windows-1252"),
              std::string::npos);
    change.commit();
    EXPECT_EQ(readFile(path), before);
}

TEST(RealTableForms, FoxPro2TablesKeepTheirCompactIndex) {
    KIMSET_REQUIRE_SAMPLES();
    // FoxPro 2 with memo (0xF5), and the same data as a table without (0x03).
    for (const std::uint8_t version : {dbfLayout::kFoxBaseMemo, dbfLayout::kDBase3}) {
        SCOPED_TRACE(static_cast<int>(version));
        TempDir dir;
        const auto path = copySample("php-xbase/contrast/pr90.dbf", dir.path());
        patchFile(path, dbfLayout::kVersion, Bytes{version});
        createStructuralIndex(path, {{"ACCOUNT", "account", ""},
                                     {"UNAME", "upper(uname)", ""},
                                     {"DUE", "dtos(due)", "!empty(due)"}});
        {
            Table t(path, Table::Access::ReadWrite);
            ASSERT_NE(t.structuralIndex(), nullptr);
            EXPECT_EQ(t.structuralIndex()->tags().size(), 3u);
            const auto problem = verifyStructuralIndex(t);
            EXPECT_FALSE(problem) << *problem;
            TableChange change(t);
            change.setValue(2, *t.findField("UNAME"), std::string("zzz"));
            change.setValue(3, *t.findField("ACCOUNT"), std::int64_t{1});
            change.setValue(4, *t.findField("DUE"), Date{});
            change.appendBlank();
            change.commit();
            const auto after = verifyStructuralIndex(t);
            EXPECT_FALSE(after) << *after;
            expectIndependentReaderAgrees(t, "UNAME");
        }
        // Positions left 0: the FOR expression follows the key expression.
        const Table before(path, Table::Access::ReadOnly);
        const auto tagDue = [](const Table& t) {
            for (const auto& tag : t.structuralIndex()->tags())
                if (tag.name == "DUE") return tag;
            return IndexTag{};
        };
        const IndexTag due = tagDue(before);
        ASSERT_EQ(due.forExpression, "!empty(due)");
        patchFile(before.structuralIndexPath(), due.headerOffset + cdx::kForPosition, Bytes{0, 0});
        EXPECT_EQ(tagDue(Table(path, Table::Access::ReadOnly)).forExpression, "!empty(due)");
    }
}

TEST(RealTableForms, IndexFilesOfAnotherFormAreRefused) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto path = copySample("infused-dbf/foxprodb/setup.dbf", dir.path());
    patchFile(dir / "setup.CDX", cdx::kOptions, Bytes{cdx::kStructural});
    EXPECT_NE(
        errorOf([&] { Table(path, Table::Access::ReadOnly); }).find("kein kompakter Verbundindex"),
        std::string::npos);
}

TEST(RealTableForms, ADBaseProductionIndexIsNamedWhenAWriteIsRefused) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto path = copySample("infused-dbf/contrast/dbase_8b.dbf", dir.path());
    patchFile(path, dbfLayout::kTableFlags, Bytes{dbfLayout::kHasStructuralIndex});
    Table t(path, Table::Access::ReadWrite);
    TableChange change(t);
    const std::string message = errorOf([&] { change.setDeleted(1, true); });
    EXPECT_NE(message.find("dBase-Produktionsindex (.mdx)"), std::string::npos) << message;
}
