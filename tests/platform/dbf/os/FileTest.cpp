// The seam to the operating system: what the engine's safety rests on in
// File and FileSystem, tested on the system itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/FileSystem.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::readFile;
using kimset::test::TempDir;
using kimset::test::writeFile;

namespace {

// Locks belong to the open file, as Visual FoxPro's do on Windows: a second
// handle of the same process is refused like another program, and closing
// it (as a reader of the same table does) leaves the first handle's lock in
// place, which POSIX's process-wide locks would drop.
TEST(File, LocksBelongToTheOpenFileNotTheProcess) {
    TempDir dir;
    writeFile(dir / "t.dbf", Bytes(16, 0));
    File holder(dir / "t.dbf", File::Mode::ReadWrite);
    ASSERT_TRUE(holder.tryLock(0x7FFFFFFE, 1));
    {
        File other(dir / "t.dbf", File::Mode::ReadWrite);
        EXPECT_FALSE(other.tryLock(0x7FFFFFFE, 1));
        EXPECT_FALSE(other.tryLockShared(0x7FFFFFFE, 1));
        EXPECT_TRUE(other.lockedElsewhere(0x7FFFFFFE, 1));
        EXPECT_TRUE(other.tryLock(0x7FFFFFFD, 1));  // the byte beside it is free
        other.unlock(0x7FFFFFFD, 1);
    }
    File reader(dir / "t.dbf", File::Mode::ReadOnly);
    EXPECT_TRUE(reader.lockedElsewhere(0x7FFFFFFE, 1));
    holder.unlock(0x7FFFFFFE, 1);
    EXPECT_FALSE(reader.lockedElsewhere(0x7FFFFFFE, 1));
    // Shared locks share, and keep an exclusive one out.
    EXPECT_TRUE(reader.tryLockShared(100, 10));
    File second(dir / "t.dbf", File::Mode::ReadOnly);
    EXPECT_TRUE(second.tryLockShared(100, 10));
    EXPECT_FALSE(holder.tryLock(105, 1));
}

// Positioned I/O: what is written is read back through another handle and a
// map, a read past the end gives what there is, truncate cuts.
TEST(File, WritesReachEveryHandleAndMapsWriteThrough) {
    TempDir dir;
    File file(dir / "f", File::Mode::Create);
    file.writeExact(0, "abcdefgh", 8);
    file.writeExact(10, "XY", 2);  // leaves a hole of zeros
    EXPECT_EQ(file.size(), 12u);
    char buffer[8] = {};
    EXPECT_EQ(file.readSome(9, buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), std::string("\0XY", 3));
    if (auto map = file.map(2, 6)) {
        *map->at(3) = 'D';
        EXPECT_TRUE(map->sync());
    } else {
        file.writeExact(3, "D", 1);  // a file system that cannot map
    }
    file.sync();
    const File reader(dir / "f", File::Mode::ReadOnly);
    EXPECT_EQ(reader.read(0, 4), (Bytes{'a', 'b', 'c', 'D'}));
    file.truncate(5);
    EXPECT_EQ(reader.size(), 5u);
    EXPECT_EQ(readFile(dir / "f"), (Bytes{'a', 'b', 'c', 'D', 'e'}));
}

// An open file knows whether its name still leads to it: not once another
// file was put in its place, not once it was removed.
TEST(File, KnowsWhetherItsNameStillLeadsToIt) {
    TempDir dir;
    writeFile(dir / "t.dbf", Bytes{1});
    writeFile(dir / "new.dbf", Bytes{2});
    File open(dir / "t.dbf", File::Mode::ReadOnly);
    EXPECT_TRUE(open.isAt(dir / "t.dbf"));
    EXPECT_TRUE(open.sameFileAs(File(dir / "t.dbf", File::Mode::ReadOnly)));
    EXPECT_EQ(open.linkCount(), 1u);
    // Moved aside first: Windows lets an open file be renamed, not replaced.
    std::filesystem::rename(dir / "t.dbf", dir / "aside.dbf");
    std::filesystem::rename(dir / "new.dbf", dir / "t.dbf");
    EXPECT_FALSE(open.isAt(dir / "t.dbf"));
    EXPECT_TRUE(open.isAt(dir / "aside.dbf"));
    EXPECT_FALSE(open.sameFileAs(File(dir / "t.dbf", File::Mode::ReadOnly)));
#ifndef _WIN32
    // (On Windows the name of an open file may stay until it is closed.)
    EXPECT_EQ(removeName(dir / "aside.dbf"), "");
    EXPECT_EQ(open.linkCount(), 0u);
    EXPECT_FALSE(open.isAt(dir / "aside.dbf"));
    EXPECT_EQ(entryKind(dir / "aside.dbf"), EntryKind::Missing);
#endif
    EXPECT_EQ(open.read(0, 1), Bytes{1});  // the open file still reads
}

#ifndef _WIN32
// Links planted in a shared folder: the modes that write refuse what would
// lead them elsewhere, and the file system's questions tell a link from
// what it leads to. (Creating symbolic links needs a right on Windows.)
TEST(File, ModesThatWriteRefuseLinksThatLeadElsewhere) {
    TempDir dir;
    TempDir outside;
    std::filesystem::create_directory(dir / "data");
    writeFile(dir / "data" / "t.dbf", Bytes{1});
    writeFile(outside / "victim", Bytes{7});
    std::filesystem::create_symlink(dir / "data" / "t.dbf", dir / "data" / "beside.dbf");
    std::filesystem::create_symlink(outside / "victim", dir / "data" / "out.dbf");
    std::filesystem::create_symlink(outside / "nowhere", dir / "data" / "dangling.tbj");

    EXPECT_NO_THROW(File(dir / "data" / "beside.dbf", File::Mode::ReadWriteInFolder));
    EXPECT_THROW(File(dir / "data" / "out.dbf", File::Mode::ReadWriteInFolder), DbfError);
    EXPECT_THROW(File(dir / "data" / "beside.dbf", File::Mode::ReadWriteNoFollow), DbfError);
    EXPECT_NO_THROW(File(dir / "data" / "t.dbf", File::Mode::ReadWriteNoFollow));
    // A new file is never made at a link's name, not even one to nowhere.
    EXPECT_THROW(File(dir / "data" / "dangling.tbj", File::Mode::CreateNew), DbfError);
    EXPECT_EQ(entryKind(outside / "nowhere"), EntryKind::Missing);
    EXPECT_EQ(readFile(outside / "victim"), Bytes{7});

    EXPECT_EQ(nameKind(dir / "data" / "out.dbf"), EntryKind::Link);
    EXPECT_EQ(entryKind(dir / "data" / "out.dbf"), EntryKind::File);
    EXPECT_EQ(entryKind(dir / "data" / "dangling.tbj"), EntryKind::Missing);
    EXPECT_EQ(fileSizeAt(dir / "data" / "out.dbf"), std::nullopt);
    EXPECT_EQ(fileSizeAt(dir / "data" / "t.dbf"), 1u);
    EXPECT_EQ(resolvedPath(dir / "data" / "beside.dbf"),
              std::filesystem::canonical(dir / "data" / "t.dbf"));
    const auto entries = directoryEntries(dir / "data");
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 4u);
    EXPECT_EQ(removeName(dir / "data" / "out.dbf"), "");  // the link, not the file
    EXPECT_EQ(readFile(outside / "victim"), Bytes{7});
}
#endif

}  // namespace
