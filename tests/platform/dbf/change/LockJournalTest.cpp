// Locks held by other processes, and the rollback journal across a crash.
#include <gtest/gtest.h>

#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::crashAfterApplying;
using kimset::test::LockHolder;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

std::filesystem::path makeTable(const TempDir& dir, int rows) {
    const auto path = dir / "acc.dbf";
    createTable(path, {{"MAIL", FieldType::Character, 20}, {"CMID", FieldType::Integer}});
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    TableChange c(t);
    for (int i = 1; i <= rows; ++i)
        c.setValue(c.appendBlank(), *t.findField("CMID"), std::int64_t{i});
    c.commit();
    return path;
}

// Killed between applying and committing. Spans of different widths and
// strides, so the journal holds several runs.
KIMSET_HELPER_ACTION(CrashWhileChangingRuns) {
    return kimset::test::crashOnceApplied(pathFromText(args.at(0)), [](Table& t, TableChange& c) {
        for (std::uint32_t r = 1; r <= 50; ++r)
            c.setValue(r, *t.findField("CMID"), std::int64_t{-1});
        for (std::uint32_t r : {10u, 20u, 21u, 40u})
            c.setValue(r, *t.findField("MAIL"), std::string("x@y"));
        c.setValue(c.appendBlank(), *t.findField("CMID"), std::int64_t{7});
    });
}

}  // namespace

TEST(LockJournal, ARecordLockedElsewhereStopsTheChange) {
    TempDir dir;
    const auto path = makeTable(dir, 3);
    const Bytes before = readFile(path);
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    {
        LockHolder other(path, 0x7FFFFFFE - 2, 1);  // record 2, as Visual FoxPro's RLOCK()
        TableChange one(t);
        one.setValue(2, *t.findField("CMID"), std::int64_t{9});
        try {
            one.commit();
            FAIL();
        } catch (const LockError& e) {
            EXPECT_NE(std::string(e.what()).find("Datensatz 2"), std::string::npos) << e.what();
        }
        TableChange all(t);
        for (std::uint32_t r = 1; r <= 3; ++r)
            all.setValue(r, *t.findField("CMID"), std::int64_t{9});
        try {
            all.commit();
            FAIL();
        } catch (const LockError& e) {
            EXPECT_NE(std::string(e.what()).find("Tabelle „acc“"), std::string::npos) << e.what();
        }
        // Record 1 is free.
        TableChange free(t);
        free.setValue(1, *t.findField("CMID"), std::int64_t{5});
        EXPECT_NO_THROW(free.commit());
    }
    {
        LockHolder header(path, 0x7FFFFFFE, 1);
        TableChange c(t);
        EXPECT_THROW(c.appendBlank(), LockError);
    }
    const Bytes after = readFile(path);
    const auto diffs = kimset::test::differingOffsets(before, after);
    for (auto at : diffs)
        EXPECT_TRUE((at >= 1 && at <= 3) ||
                    (at >= t.headerLength() + 21 && at < t.headerLength() + 25))
            << at;
}

TEST(LockJournal, ACrashAfterApplyingIsRolledBackOnNextOpen) {
    TempDir dir;
    const auto path = makeTable(dir, 50);
    const Bytes before = readFile(path);
    ASSERT_NO_FATAL_FAILURE(crashAfterApplying(path, "CrashWhileChangingRuns"));
    ASSERT_NE(readFile(path), before);

    EXPECT_THROW(TableOpener::open(path, Table::Access::ReadOnly),
                 DbfError);  // cannot roll back read-only
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(readFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
    EXPECT_EQ(t.recordCount(), 50u);
}

TEST(LockJournal, AnIncompleteJournalIsDiscardedWithoutTouchingTheTable) {
    TempDir dir;
    const auto path = makeTable(dir, 2);
    const Bytes before = readFile(path);
    {
        File j(path.string() + "-journal", File::Mode::Create);
        const char partial[] = "KSJOURN1 cut short";
        j.writeExact(0, partial, sizeof partial);
    }
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(readFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
}
