// Appending blank records and marking records deleted.
#include <gtest/gtest.h>

#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::readFile;
using kimset::test::TempDir;

TEST(AppendDelete, AppendNumbersAutoincrementAndKeepsTheEndMarkAsFound) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    // TEST.DBF ends with 0x1A and has autoincrement next value 3; table1.dbf has neither rows nor
    // end mark.
    for (const char* sample : {"go-dbase/table/TEST.DBF", "FoxProDatabaseExtractor/table1.dbf"}) {
        SCOPED_TRACE(sample);
        const auto path = kimset::test::copySample(sample, dir.path());
        const Bytes before = readFile(path);
        Table t(path, Table::Access::ReadWrite);
        const std::uint32_t oldCount = t.recordCount();
        const std::uint64_t end = t.headerLength() + std::uint64_t{oldCount} * t.recordLength();
        const Field& autoField = *t.findField(oldCount ? "PRODUCTID" : "INTEGERAUT");
        const std::int32_t next = autoField.autoIncrementNext;
        std::uint32_t added;
        {
            TableChange c(t);
            added = c.appendBlank();
            c.setValue(added, *t.findField(oldCount ? "PRODNAME" : "CHARACTER"),
                       std::string("Neu"));
            c.commit();
        }
        EXPECT_EQ(added, oldCount + 1);
        EXPECT_EQ(t.recordCount(), oldCount + 1);
        const Bytes rec = t.readRecord(added);
        EXPECT_FALSE(Table::isDeleted(rec));
        EXPECT_EQ(t.value(rec, autoField), Value(std::int64_t{next}));
        EXPECT_EQ(t.findField(autoField.name)->autoIncrementNext, next + 1);
        EXPECT_EQ(t.value(rec, *t.findField(oldCount ? "PRODNAME" : "CHARACTER")),
                  Value(std::string("Neu")));
        EXPECT_EQ(t.value(rec, *t.findField("DATE")), Value(Date{}));
        if (oldCount) {
            EXPECT_TRUE(
                isNull(t.value(rec, *t.findField("VAR_NIL"))));  // nullable fields start NULL
        }
        const Bytes after = readFile(path);
        const bool hadMark = before.size() > end && before[end] == 0x1A;
        EXPECT_EQ(hadMark, oldCount != 0);
        EXPECT_EQ(after.size(), end + t.recordLength() + (hadMark ? 1 : 0));
        EXPECT_EQ(after.back() == 0x1A, hadMark);
        // The old records are untouched.
        EXPECT_TRUE(std::equal(before.begin() + t.headerLength(),
                               before.begin() + static_cast<long>(end),
                               after.begin() + t.headerLength()));
    }
}

TEST(AppendDelete, DeleteAndRecallTouchOnlyTheFlag) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto path = kimset::test::copySample("DBFFile/vfp9_30_memo.dbf", dir.path());
    const Bytes before = readFile(path);
    Table t(path, Table::Access::ReadWrite);
    ASSERT_TRUE(Table::isDeleted(t.readRecord(2)));
    {
        TableChange c(t);
        c.setDeleted(1, true);
        c.setDeleted(2, false);
        c.commit();
    }
    EXPECT_TRUE(Table::isDeleted(t.readRecord(1)));
    EXPECT_FALSE(Table::isDeleted(t.readRecord(2)));
    const Bytes after = readFile(path);
    for (auto at : kimset::test::differingOffsets(before, after))
        EXPECT_TRUE((at >= 1 && at <= 3) || at == t.headerLength() ||
                    at == t.headerLength() + t.recordLength())
            << at;
}

TEST(AppendDelete, AppendsOfTwoOpenersNeitherOverwriteNorRepeatNumbers) {
    TempDir dir;
    const auto path = dir / "acc.dbf";
    createTable(path,
                {{"ID", FieldType::Integer, 0, 0, false, true}, {"NAME", FieldType::Character, 8}});
    Table first(path, Table::Access::ReadWrite);
    Table second(path, Table::Access::ReadWrite);
    for (Table* t : {&second, &first, &second}) {
        TableChange c(*t);
        c.setValue(c.appendBlank(), *t->findField("NAME"),
                   t == &first ? std::string("first") : std::string("second"));
        c.commit();
    }
    first.refresh();
    ASSERT_EQ(first.recordCount(), 3u);
    std::vector<std::string> rows;
    for (std::uint32_t r = 1; r <= 3; ++r) {
        const Bytes rec = first.readRecord(r);
        rows.push_back(toDisplayText(first.value(rec, *first.findField("ID"))) + " " +
                       toDisplayText(first.value(rec, *first.findField("NAME"))));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"1 second", "2 first", "3 second"}));
    EXPECT_EQ(first.findField("ID")->autoIncrementNext, 4);
}
