// One value into one column of every live record: the same bytes as a change
// record by record, deleted records left alone, rolled back after a crash.
#include <gtest/gtest.h>

#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

constexpr int kRows = 40;

// Records 1..kRows, CMID = row (nullable, every fifth NULL), every seventh
// record deleted; indexed on CMID, on CMID for live records, and on MAIL
// through an expression that also reads CMID (so a fill cannot take its
// records' keys for one).
std::filesystem::path makeTable(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const auto path = dir / "acc.dbf";
    FieldDefinition cmid{"CMID", FieldType::Integer};
    cmid.nullable = true;
    createTable(path, {{"MAIL", FieldType::Character, 12}, cmid});
    {
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        TableChange c(t);
        for (int i = 1; i <= kRows; ++i) {
            const auto r = c.appendBlank();
            c.setValue(r, *t.findField("MAIL"), "m" + std::to_string(i));
            if (i % 5 != 0) c.setValue(r, *t.findField("CMID"), std::int64_t{i});
        }
        c.commit();
        TableChange d(t);
        for (std::uint32_t r = 7; r <= kRows; r += 7) d.setDeleted(r, true);
        d.commit();
    }
    createStructuralIndex(path, {{"CMID", "cmid", ""},
                                 {"LIVE", "cmid", "!DELETED()"},
                                 {"MAIL", "IIF(ISNULL(cmid), mail, mail)", ""}});
    return path;
}

// The table's bytes without the header's date of the last update.
Bytes withoutDate(Bytes bytes) {
    std::fill_n(bytes.begin() + 1, 3, 0);
    return bytes;
}

}  // namespace

TEST(ColumnFill, WritesWhatARecordByRecordChangeWritesToLiveRecordsOnly) {
    for (const Value& value : {Value{std::int64_t{42}}, Value{Null{}}}) {
        TempDir dir;
        const auto byRecord = makeTable(dir / "a");
        const auto byColumn = makeTable(dir / "b");
        {
            Table t = TableOpener::open(byRecord, Table::Access::ReadWrite);
            TableChange c(t);
            for (std::uint32_t r = 1; r <= kRows; ++r)
                if (!Table::isDeleted(t.readRecord(r))) c.setValue(r, *t.findField("CMID"), value);
            c.commit();
        }
        Table t = TableOpener::open(byColumn, Table::Access::ReadWrite);
        ColumnFill c(t, *t.findField("CMID"), value);
        c.commit();
        EXPECT_EQ(c.filledRecords(), static_cast<std::uint32_t>(kRows - kRows / 7));
        EXPECT_EQ(withoutDate(readFile(byColumn)), withoutDate(readFile(byRecord)));
        EXPECT_EQ(readFile(dir / "b" / "acc.cdx"), readFile(dir / "a" / "acc.cdx"));
        EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
        EXPECT_EQ(t.value(t.readRecord(7), *t.findField("CMID")), Value{std::int64_t{7}});
    }
}

TEST(ColumnFill, RefusesWhatARecordByRecordChangeRefuses) {
    TempDir dir;
    const auto path = makeTable(dir.path());
    const Bytes before = readFile(path);
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    // (A fill is a change of its own: nothing else can be laid over it.)
    EXPECT_THROW(ColumnFill(t, *t.findField("CMID"), std::string("x")), DbfError);
    EXPECT_THROW(ColumnFill(t, *t.findField("MAIL"), Null{}), DbfError);
    Table readOnly = TableOpener::open(path, Table::Access::ReadOnly);
    EXPECT_THROW(ColumnFill(readOnly, *readOnly.findField("CMID"), std::int64_t{4}), DbfError);
    EXPECT_EQ(readFile(path), before);
}

KIMSET_HELPER_ACTION(CrashWhileFillingAColumn) {
    return kimset::test::crashOnceFilled(pathFromText(args.at(0)), "CMID", std::int64_t{-5});
}

TEST(ColumnFill, ACrashAfterApplyingIsRolledBack) {
    TempDir dir;
    const auto path = makeTable(dir.path());
    const Bytes before = readFile(path), index = readFile(dir / "acc.cdx");
    ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashWhileFillingAColumn"));
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(readFile(dir / "acc.cdx").size(), index.size());
    EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
}

// A change that changes no byte writes nothing: not the table, not its
// index, not even the header's date; it is never applied, so no journal.
TEST(ColumnFill, AChangeToTheValuesThereAreWritesNothing) {
    TempDir dir;
    const auto path = makeTable(dir.path());
    {
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        ColumnFill c(t, *t.findField("CMID"), std::int64_t{3});
        c.commit();
    }
    Bytes table = readFile(path);
    table[1] = 99;  // a date of the last update no change of today's writes
    kimset::test::writeFile(path, table);
    const Bytes index = readFile(dir / "acc.cdx");
    struct NeverApplied : TableChange::Observer {
        void applied() override { ADD_FAILURE() << "a change without a changed byte was applied"; }
    } observer;
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    {
        ColumnFill fill(t, *t.findField("CMID"), std::int64_t{3}, &observer);
        fill.commit();
        EXPECT_EQ(fill.filledRecords(), kRows - kRows / 7);
    }
    {
        TableChange one(t, &observer);
        one.setValue(2, *t.findField("CMID"), std::int64_t{4});
        one.setValue(2, *t.findField("CMID"), std::int64_t{3});
        one.setValue(3, *t.findField("MAIL"), std::string("m3"));
        one.commit();
    }
    EXPECT_EQ(readFile(path), table);
    EXPECT_EQ(readFile(dir / "acc.cdx"), index);
}
