// Damaged and planted files beside a table, and the host writing after our
// crash: each case ends with nothing changed or everything right, and a
// refusal says why in German.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/change/Journal.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::errorOf;
using kimset::test::makeAccountTable;
using kimset::test::readFile;
using kimset::test::TempDir;
using kimset::test::writeFile;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// A tag directory that cannot be read whole is a damaged index, never an
// index without tags: nothing opens, nothing is written.
TEST(HostileFiles, ADamagedTagDirectoryIsRefused) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, true);
    const auto cdx = dir / "acc.cdx";
    const Bytes table = readFile(path), index = readFile(cdx);
    std::uint32_t tagHeader = 0;
    {
        const Table t(path, Table::Access::ReadOnly);
        tagHeader = t.structuralIndex()->tags().front().headerOffset;
    }
    const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> damages = {
        {"root at a tag's header",
         [&](Bytes& b) { writeLE32(b.data() + cdx::kRootNode, tagHeader); }},
        {"root in the file header", [](Bytes& b) { writeLE32(b.data() + cdx::kRootNode, 512); }},
        {"key length 0", [](Bytes& b) { writeLE16(b.data() + cdx::kKeyLength, 0); }},
        {"key length 200", [](Bytes& b) { writeLE16(b.data() + cdx::kKeyLength, 200); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        Bytes damaged = index;
        damage(damaged);
        writeFile(cdx, damaged);
        const std::string error = errorOf([&] {
            Table t = TableOpener::open(path, Table::Access::ReadWrite);
            ColumnFill c(t, *t.findField("CMID"), std::int64_t{9});
            c.commit();
        });
        EXPECT_TRUE(contains(error, "acc.cdx“ ist beschädigt")) << error;
        EXPECT_EQ(readFile(path), table);
        EXPECT_EQ(readFile(cdx), damaged);
    }
}

// A tag whose root points at its own header: a change to its field would
// build the new tree over that header. The damage is found before anything
// is written, and the check reports it.
TEST(HostileFiles, ATagWhoseTreeIsDamagedIsFoundBeforeAnythingIsWritten) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 4, true);
    const auto cdx = dir / "acc.cdx";
    Bytes index = readFile(cdx);
    {
        const Table t(path, Table::Access::ReadOnly);
        for (const auto& tag : t.structuralIndex()->tags())
            if (tag.name == "CMID") writeLE32(index.data() + tag.headerOffset, tag.headerOffset);
    }
    writeFile(cdx, index);
    const Bytes table = readFile(path);
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    const auto checked = verifyStructuralIndex(t);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(contains(*checked, "Wurzel des Tags CMID im Kopfbereich")) << *checked;
    for (bool whole : {true, false}) {
        const std::string error = errorOf([&] {
            if (whole) {
                ColumnFill c(t, *t.findField("CMID"), std::int64_t{9});
                c.commit();
            } else {
                TableChange c(t);
                c.setValue(2, *t.findField("CMID"), std::int64_t{9});
                c.commit();
            }
        });
        EXPECT_TRUE(contains(error, "ist beschädigt: Wurzel des Tags CMID")) << error;
        EXPECT_EQ(readFile(path), table);
        EXPECT_EQ(readFile(cdx), index);
        EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
    }
}

#if KIMSET_TESTS_USE_POSIX
using kimset::test::cmid;

KIMSET_HELPER_ACTION(CrashFillingTheClientModule) {
    return kimset::test::crashOnceFilled(pathFromText(args.at(0)), "CMID", std::int64_t{100});
}

KIMSET_HELPER_ACTION(CrashAppendingAnAccount) {
    return kimset::test::crashOnceApplied(pathFromText(args.at(0)), [](Table& t, TableChange& c) {
        c.setValue(c.appendBlank(), *t.findField("CMID"), std::int64_t{4});
    });
}

KIMSET_HELPER_ACTION(CrashChangingTheSecondAccount) {
    return kimset::test::crashOnceApplied(pathFromText(args.at(0)), [](Table& t, TableChange& c) {
        c.setValue(2, *t.findField("CMID"), std::int64_t{9});
    });
}

// A journal cut inside its first run, the whole-column fill, beside a table
// that holds the fill: damaged, kept, and the table is not opened.
TEST(HostileFiles, AJournalCutInsideAFillIsKeptBesideATableThatHoldsTheFill) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 6, true);
    ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashFillingTheClientModule"));
    const Bytes hot = readFile(Journal::pathFor(path));
    // The originals 1, 2, 3 of the fill, and the journal cut right after them.
    const Bytes originals{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    const auto at = std::search(hot.begin(), hot.end(), originals.begin(), originals.end());
    ASSERT_NE(at, hot.end());
    const Bytes cut(hot.begin(), at + static_cast<long>(originals.size()));
    writeFile(Journal::pathFor(path), cut);
    const Bytes applied = readFile(path), index = readFile(dir / "acc.cdx");
    for (auto access : {Table::Access::ReadWrite, Table::Access::ReadOnly}) {
        const std::string error = errorOf([&] { TableOpener::open(path, access); });
        EXPECT_TRUE(contains(error, "unvollständig oder beschädigt") ||
                    contains(error, "mit Schreibrecht"))
            << error;
    }
    EXPECT_EQ(readFile(path), applied);
    EXPECT_EQ(readFile(dir / "acc.cdx"), index);
    EXPECT_EQ(readFile(Journal::pathFor(path)), cut);
}

// Killed while an insert's journal was being written (the table untouched),
// then the host appends: its header and its record where our end mark was
// are no sign of our change. The journal goes, the host's record stays.
TEST(HostileFiles, AHostAppendAfterACrashBeforeTheTableWasTouchedOpens) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, false);
    const Bytes before = readFile(path);
    ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashAppendingAnAccount"));
    const Bytes hot = readFile(Journal::pathFor(path));
    writeFile(path, before);
    const auto aside = dir / "journal.aside";
    writeFile(aside, Bytes(hot.begin(), hot.end() - 8));  // its checksum not yet written
    std::filesystem::remove(Journal::pathFor(path));
    {
        Table host(path, Table::Access::ReadWrite);
        TableChange append(host);
        append.setValue(append.appendBlank(), *host.findField("CMID"), std::int64_t{77});
        append.commit();
    }
    std::filesystem::rename(aside, Journal::pathFor(path));
    const Bytes hosts = readFile(path);
    const std::string error = errorOf([&] {
        const Table t = TableOpener::open(path, Table::Access::ReadWrite);
        ASSERT_EQ(t.recordCount(), 4u);
        EXPECT_EQ(cmid(t, 4), 77);
    });
    EXPECT_EQ(error, "(no error)");
    EXPECT_EQ(readFile(path), hosts);
    EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
}

// A hot journal with a second name (a hard link) is neither played back nor
// emptied: the other name's file would change with it.
TEST(HostileFiles, AHardLinkedJournalIsNeverWrittenOrEmptied) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, false);
    ASSERT_NO_FATAL_FAILURE(
        kimset::test::crashAfterApplying(path, "CrashChangingTheSecondAccount"));
    std::filesystem::create_directory(dir / "outside");
    std::filesystem::create_hard_link(Journal::pathFor(path), dir / "outside" / "owned");
    const Bytes journal = readFile(Journal::pathFor(path)), applied = readFile(path);
    for (auto access : {Table::Access::ReadWrite, Table::Access::ReadOnly}) {
        const std::string error = errorOf([&] { TableOpener::open(path, access); });
        EXPECT_TRUE(contains(error, "hat weitere Namen")) << error;
    }
    EXPECT_EQ(readFile(dir / "outside" / "owned"), journal);
    EXPECT_EQ(readFile(Journal::pathFor(path)), journal);
    EXPECT_EQ(readFile(path), applied);
}

// A symbolic link, a pipe or a directory at the journal's name beside a
// table that holds half a change: refused like a damaged journal, for
// reading too, and nothing is followed.
TEST(HostileFiles, SomethingElseAtTheJournalsNameIsRefused) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, false);
    ASSERT_NO_FATAL_FAILURE(
        kimset::test::crashAfterApplying(path, "CrashChangingTheSecondAccount"));
    const auto aside = dir / "journal.aside";
    std::filesystem::rename(Journal::pathFor(path), aside);
    const Bytes journal = readFile(aside), applied = readFile(path);
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>>
        planted = {
            {"link", [&](const auto& at) { std::filesystem::create_symlink(aside, at); }},
            {"pipe", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
            {"directory", [](const auto& at) { std::filesystem::create_directory(at); }},
        };
    for (const auto& [what, plant] : planted) {
        SCOPED_TRACE(what);
        plant(Journal::pathFor(path));
        for (auto access : {Table::Access::ReadWrite, Table::Access::ReadOnly}) {
            const std::string error = errorOf([&] { TableOpener::open(path, access); });
            EXPECT_TRUE(contains(error, "liegt keine gewöhnliche Datei")) << error;
        }
        EXPECT_EQ(readFile(path), applied);
        EXPECT_EQ(readFile(aside), journal);
        std::filesystem::remove(Journal::pathFor(path));
    }
}

// A table, or its index, that is a symbolic link out of the folder is never
// written; a link to a file inside the folder is.
TEST(HostileFiles, FilesLinkedOutOfTheFolderAreNotWritten) {
    TempDir dir;
    std::filesystem::create_directory(dir / "data");
    std::filesystem::create_directory(dir / "outside");
    const auto data = dir / "data";
    const auto outside = makeAccountTable(dir / "outside", 2, true, "fremd.dbf");
    const Bytes outsideTable = readFile(outside),
                outsideIndex = readFile(dir / "outside" / "fremd.cdx");
    // fremd.dbf links out; acc.dbf is inside, its index links out.
    std::filesystem::create_symlink(outside, data / "fremd.dbf");
    std::filesystem::create_symlink(dir / "outside" / "fremd.cdx", data / "fremd.cdx");
    const auto acc = makeAccountTable(data, 2, true);
    std::filesystem::copy_file(dir / "outside" / "fremd.cdx", dir / "outside" / "acc.cdx");
    std::filesystem::remove(data / "acc.cdx");
    std::filesystem::create_symlink(dir / "outside" / "acc.cdx", data / "acc.cdx");
    const Bytes accIndex = readFile(dir / "outside" / "acc.cdx");
    for (const auto& table : {data / "fremd.dbf", acc}) {
        SCOPED_TRACE(table.filename().string());
        const Bytes before = readFile(table);
        const std::string error = errorOf([&] {
            Table t = TableOpener::open(table, Table::Access::ReadWrite);
            TableChange c(t);
            c.setValue(1, *t.findField("CMID"), std::int64_t{9});
            c.commit();
        });
        EXPECT_TRUE(contains(error, "außerhalb ihres Verzeichnisses und wird nicht geschrieben"))
            << error;
        EXPECT_EQ(readFile(table), before);
    }
    EXPECT_EQ(readFile(outside), outsideTable);
    EXPECT_EQ(readFile(dir / "outside" / "fremd.cdx"), outsideIndex);
    EXPECT_EQ(readFile(dir / "outside" / "acc.cdx"), accIndex);

    // Inside the folder a link is followed as the host follows it.
    const auto inner = makeAccountTable(data, 2, true, "innen.dbf");
    std::filesystem::rename(inner, data / "echt.dbf");
    std::filesystem::create_symlink("echt.dbf", inner);
    std::filesystem::rename(data / "innen.cdx", data / "echt.cdx");
    std::filesystem::create_symlink("echt.cdx", data / "innen.cdx");
    Table t = TableOpener::open(inner, Table::Access::ReadWrite);
    TableChange c(t);
    c.setValue(1, *t.findField("CMID"), std::int64_t{9});
    c.commit();
    EXPECT_EQ(cmid(Table(data / "echt.dbf", Table::Access::ReadOnly), 1), 9);
    EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
}

// The journal cannot be removed from a folder the user may not write: the
// rollback is done all the same, the journal, its mark overwritten, never
// plays again, and the next change names the reason in German.
TEST(HostileFiles, AJournalThatCannotBeRemovedIsHarmlessAndReportedInGerman) {
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto path = makeAccountTable(dir.path(), 3, false);
    ASSERT_NO_FATAL_FAILURE(
        kimset::test::crashAfterApplying(path, "CrashChangingTheSecondAccount"));
    const auto journalSize = std::filesystem::file_size(Journal::pathFor(path));
    std::filesystem::permissions(path, std::filesystem::perms(0666));
    std::filesystem::permissions(Journal::pathFor(path), std::filesystem::perms(0666));
    if (::geteuid() != 0) std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    // Root may remove anything: the recovery runs as "nobody".
    const auto errors = kimset::test::reportAsNobody([&] {
        std::string out = errorOf([&] { TableOpener::open(path, Table::Access::ReadWrite); });
        out += "|" + errorOf([&] { TableOpener::open(path, Table::Access::ReadWrite); });
        out += "|" + errorOf([&] {
                   Table t = TableOpener::open(path, Table::Access::ReadWrite);
                   TableChange c(t);
                   c.setValue(1, *t.findField("CMID"), std::int64_t{9});
                   c.commit();
               });
        return out;
    });
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    ASSERT_TRUE(errors);
    EXPECT_TRUE(contains(*errors, "(no error)|(no error)|")) << *errors;
    EXPECT_TRUE(contains(*errors, "kann nicht entfernt werden (keine Berechtigung)")) << *errors;
    EXPECT_FALSE(contains(*errors, "denied")) << *errors;
    const Bytes journal = readFile(Journal::pathFor(path));
    EXPECT_EQ(journal.size(), journalSize);
    EXPECT_FALSE(Journal::isComplete(journal));
    EXPECT_EQ(cmid(Table(path, Table::Access::ReadOnly), 1), 1);
    EXPECT_EQ(cmid(Table(path, Table::Access::ReadOnly), 2), 2);
    // Where the folder may be written again, the next change removes it.
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    TableChange c(t);
    c.setValue(1, *t.findField("CMID"), std::int64_t{9});
    c.commit();
    EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
    EXPECT_EQ(cmid(t, 1), 9);
}
#endif
