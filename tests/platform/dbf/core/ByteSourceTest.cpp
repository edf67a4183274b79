// Parsing from memory: the byte cursor's bounds, and tables, index files and
// journals read from a buffer exactly as from their files.
#include <gtest/gtest.h>

#include "platform/dbf/change/Journal.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/core/ByteCursor.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/MemorySource.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

std::unique_ptr<ByteSource> inMemory(const Bytes& bytes) {
    return std::make_unique<MemorySource>(bytes, "memory");
}

}  // namespace

TEST(ByteCursor, AReadPastTheEndFailsForGoodAndYieldsZeros) {
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05};
    ByteCursor c(bytes);
    EXPECT_EQ(c.le32(), 0x04030201u);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.le16(), 0u);  // one byte left
    EXPECT_FALSE(c.ok());
    EXPECT_EQ(c.u8At(0), 0u);  // sticky: even a read inside the bytes fails now
    EXPECT_FALSE(c.ok());

    ByteCursor d(bytes);
    EXPECT_EQ(d.seek(3).be16(), 0x0405u);
    EXPECT_TRUE(d.ok());
    EXPECT_EQ(d.take(1), nullptr);
    EXPECT_FALSE(ByteCursor(bytes).seek(6).ok());
    EXPECT_FALSE(ByteCursor(bytes).skip(2).skip(4).ok());
    EXPECT_EQ(ByteCursor(bytes).seek(5).remaining(), 0u);
}

TEST(ByteSource, TableIndexAndJournalReadFromMemoryAsFromTheirFiles) {
    TempDir dir;
    const auto path = dir / "t.dbf";
    createTable(path, {{"ID", FieldType::Integer}, {"NAME", FieldType::Character, 10}});
    {
        Table t(path, Table::Access::ReadWrite);
        TableChange c(t);
        for (int i = 0; i < 40; ++i) {
            const auto r = c.appendBlank();
            c.setValue(r, *t.findField("ID"), std::int64_t{40 - i});
            c.setValue(r, *t.findField("NAME"), "n" + std::to_string(i));
        }
        c.commit();
    }
    createStructuralIndex(path, {{"ID", "id", ""}, {"NAME", "UPPER(name)", ""}});

    const Table file(path, Table::Access::ReadOnly);
    const Table memory(inMemory(readFile(path)), path, inMemory(readFile(dir / "t.cdx")));
    ASSERT_EQ(memory.recordCount(), file.recordCount());
    ASSERT_EQ(memory.fields().size(), file.fields().size());
    for (std::uint32_t r = 1; r <= file.recordCount(); ++r)
        EXPECT_EQ(memory.readRecord(r), file.readRecord(r));
    ASSERT_TRUE(memory.structuralIndex());
    EXPECT_EQ(memory.structuralIndex()->tags().size(), 2u);
    EXPECT_FALSE(verifyStructuralIndex(memory));
    EXPECT_FALSE(memory.writable());

    Bytes damaged = readFile(path);
    damaged.resize(20);
    EXPECT_THROW(Table(inMemory(damaged), path), DbfError);

    // A journal as a commit leaves it; cut short, it is not complete.
    Journal::Ranges ranges;
    const Bytes original{1, 2, 3, 4}, written{5, 6, 7, 8};
    ranges.add(0, 100, original.data(), written.data(), original.size());
    {
        File table(path, File::Mode::ReadWrite);
        Journal journal(dir / "j", table, {{"t.dbf", 500, 500}}, {}, ranges);
    }
    const Bytes journal = readFile(dir / "j");
    EXPECT_TRUE(Journal::isComplete(journal));
    for (std::size_t cut : {std::size_t{0}, std::size_t{9}, journal.size() - 1})
        EXPECT_FALSE(Journal::isComplete(Bytes(journal.begin(), journal.begin() + cut))) << cut;
    // A byte changed fails the checksum until the journal is sealed again.
    Bytes changed = journal;
    changed[changed.size() - 9] ^= 0xFF;  // the last original byte
    EXPECT_FALSE(Journal::isComplete(changed));
    Journal::seal(changed);
    EXPECT_TRUE(Journal::isComplete(changed));
    // A run cut short whose ranges are 2^31 bytes long: no range is whole.
    Bytes huge = journal;
    const std::size_t runEntry =
        1 + 1 + 8 + 4 + 4 + 4;  // file, kind, offset, length, stride, count
    writeLE32(huge.data() + huge.size() - 8 - 2 * 4 - runEntry + 10, 0x80000000u);
    Journal::seal(huge);
    EXPECT_FALSE(Journal::isComplete(huge));
}
