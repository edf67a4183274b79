// Writes keep the structural index exactly as Visual FoxPro would.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::crashAfterApplying;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

void expectConsistent(const Table& t) {
    const auto problem = verifyStructuralIndex(t);
    EXPECT_FALSE(problem) << *problem;
}

#if KIMSET_TESTS_USE_POSIX
// Our reading of every tag, in the format of the independent reader.
std::string ourEntries(const Table& t, const std::set<std::string>& characterTags) {
    std::ostringstream out;
    for (const auto& tag : t.structuralIndex()->tags()) {
        t.structuralIndex()->forEachKey(
            tag.headerOffset, tag.keyLength,
            [&](const Bytes& key, std::uint32_t record) {
                out << tag.name << ' ' << record << ' ' << toDisplayText(Value(key)) << '\n';
            },
            characterTags.count(tag.name) ? ' ' : 0);
    }
    return out.str();
}
#endif

void expectIndependentReaderAgrees(const Table& t, const std::set<std::string>& characterTags) {
#if KIMSET_TESTS_USE_POSIX  // the independent reader is a Linux program
    std::string script =
        "import runpy, sys\nsys.argv = ['read_cdx', '" + t.structuralIndexPath().string() + "'";
    for (const auto& tag : characterTags) script += ", '" + tag + "'";
    script += "]\nrunpy.run_path('" KIMSET_TEST_TOOLS "/read_cdx.py')\n";
    const auto theirs = kimset::test::runPython(script);
    EXPECT_EQ(theirs, ourEntries(t, characterTags));
#else
    (void)t;
    (void)characterTags;
#endif
}

}  // namespace

TEST(IndexMaintenance, KeyedIntegerAndCharacterColumnsAppendsAndDeletes) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto calls = kimset::test::copySample("infused-dbf/foxprodb/calls.dbf", dir.path());
    kimset::test::copySample("infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", dir.path());
    Table t = TableOpener::open(calls, Table::Access::ReadWrite);
    {
        TableChange c(t);
        for (std::uint32_t r = 1; r <= t.recordCount(); ++r)
            c.setValue(r, *t.findField("CONTACT_ID"),
                       static_cast<std::int64_t>((r * 7) % 5) - 2);  // tag CONTACT_ID
        c.commit();
    }
    expectConsistent(t);
    {
        TableChange c(t);
        for (int i = 0; i < 3; ++i) {
            const auto r = c.appendBlank();
            c.setValue(r, *t.findField("CALL_ID"),
                       std::int64_t{1000 + i});  // candidate tag CALL_ID
            c.setValue(r, *t.findField("CONTACT_ID"), std::int64_t{-i});
        }
        c.setDeleted(2, true);
        c.commit();
    }
    EXPECT_EQ(t.recordCount(), 19u);
    expectConsistent(t);
    expectIndependentReaderAgrees(t, {});

    const auto setup = kimset::test::copySample("infused-dbf/foxprodb/setup.dbf", dir.path());
    Table s = TableOpener::open(setup, Table::Access::ReadWrite);
    {
        TableChange c(s);
        c.setValue(1, *s.findField("KEY_NAME"),
                   std::string("zzz"));  // candidate C(50) tag KEY_NAME
        c.setValue(2, *s.findField("KEY_NAME"), std::string("Ärger"));
        c.commit();
    }
    expectConsistent(s);
    expectIndependentReaderAgrees(s, {"KEY_NAME"});
}

TEST(IndexMaintenance, DatabaseContainerTagsWithForExpressionsFollowDeletion) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto dbc = kimset::test::copySample("go-dbase/database/EXPENSES.DBC", dir.path());
    Table t = TableOpener::open(dbc, Table::Access::ReadWrite);
    {
        TableChange c(t);
        c.setDeleted(5, true);  // leaves both tags (FOR .NOT.DELETED())
        c.setDeleted(12, true);
        c.commit();
    }
    expectConsistent(t);
    expectIndependentReaderAgrees(t, {"OBJECTNAME", "OBJECTTYPE"});
}

TEST(IndexMaintenance, ManyRowsGrowTheTreeAndStayConsistent) {
    TempDir dir;
    const auto path = dir / "big.dbf";
    createTable(path, {{"ID", FieldType::Integer},
                       {"NAME", FieldType::Character, 30},
                       {"N", FieldType::Integer, 0, 0, true}});
    createStructuralIndex(path,
                          {{"ID", "id", "", true}, {"NAME", "UPPER(name)", ""}, {"N", "n", ""}});
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    {
        TableChange c(t);
        for (int i = 0; i < 3000; ++i) {
            const auto r = c.appendBlank();
            c.setValue(r, *t.findField("ID"), std::int64_t{(i * 7919) % 3001});
            c.setValue(r, *t.findField("NAME"), "name " + std::to_string(i % 97));
            if (i % 5) c.setValue(r, *t.findField("N"), std::int64_t{i % 11});
        }
        c.commit();
    }
    expectConsistent(t);
    {
        TableChange c(t);
        for (std::uint32_t r = 1; r <= t.recordCount(); r += 3)
            c.setValue(r, *t.findField("NAME"), std::string("x"));
        c.commit();
    }
    expectConsistent(t);
    expectIndependentReaderAgrees(t, {"NAME"});
    // A candidate key may not repeat: refused, nothing written.
    const Bytes table = readFile(path), index = readFile(t.structuralIndexPath());
    TableChange c(t);
    c.setValue(1, *t.findField("ID"), std::int64_t{(1 * 7919) % 3001});
    EXPECT_THROW(c.commit(), DbfError);
    EXPECT_EQ(readFile(path), table);
    EXPECT_EQ(readFile(t.structuralIndexPath()), index);
}

KIMSET_HELPER_ACTION(CrashWhileChangingKeysAndAppending) {
    return kimset::test::crashOnceApplied(pathFromText(args.at(0)), [](Table& t, TableChange& c) {
        for (std::uint32_t r = 1; r <= 300; ++r)
            c.setValue(r, *t.findField("ID"), std::int64_t{-static_cast<int>(r)});
        for (int i = 0; i < 200; ++i) c.appendBlank();
    });
}

TEST(IndexMaintenance, ACrashRollsTableAndIndexBackTogether) {
    TempDir dir;
    const auto path = dir / "t.dbf";
    createTable(path, {{"ID", FieldType::Integer}, {"NAME", FieldType::Character, 10}});
    {
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        TableChange c(t);
        for (int i = 0; i < 300; ++i)
            c.setValue(c.appendBlank(), *t.findField("ID"), std::int64_t{i});
        c.commit();
    }
    createStructuralIndex(path, {{"ID", "id", ""}});
    const Bytes table = readFile(path), index = readFile(dir / "t.cdx");
    ASSERT_NO_FATAL_FAILURE(crashAfterApplying(path, "CrashWhileChangingKeysAndAppending"));
    ASSERT_NE(readFile(dir / "t.cdx"), index);
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(readFile(path), table);
    EXPECT_EQ(kimset::test::withOriginalCounter(readFile(dir / "t.cdx"), index), index);
    expectConsistent(t);
}

TEST(IndexMaintenance, ExpressionsThatAreNotEvaluatedStopTheWrite) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto calls = kimset::test::copySample("infused-dbf/foxprodb/calls.dbf", dir.path());
    // Make tag CONTACT_ID's key "f(contact_id)": a function nobody can evaluate here.
    {
        Table probe = TableOpener::open(calls, Table::Access::ReadOnly);
        std::uint32_t header = 0;
        for (const auto& tag : probe.structuralIndex()->tags())
            if (tag.name == "CONTACT_ID") header = tag.headerOffset;
        std::fstream f(probe.structuralIndexPath(),
                       std::ios::in | std::ios::out | std::ios::binary);
        const char key[] = "f(contact_id)";
        f.seekp(header + 0x200);
        f.write(key, sizeof key);  // with its NUL
        f.put('\0');               // the empty FOR expression after it
        const std::uint16_t values[] = {sizeof key, 1, 0,
                                        sizeof key};  // FOR at, FOR length, key at, key length
        f.seekp(header + 0x1F8);
        f.write(reinterpret_cast<const char*>(values), sizeof values);
    }
    Table t = TableOpener::open(calls, Table::Access::ReadWrite);
    TableChange c(t);
    const std::string message =
        kimset::test::errorOf([&] { c.setValue(1, *t.findField("CONTACT_ID"), std::int64_t{1}); });
    EXPECT_NE(message.find("CONTACT_ID"), std::string::npos) << message;
    EXPECT_NE(message.find("f(contact_id)"), std::string::npos) << message;
    // What an unknown function reads is unknown too: no field of the table can be changed.
    EXPECT_THROW(c.setValue(1, *t.findField("SUBJECT"), std::string("frei")), DbfError);
}
