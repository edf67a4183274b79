// A host that keeps working between a crash of ours and the recovery: its
// values, its counter, its locks, its appends and its rebuilds of the index
// survive the rollback, and a rollback never locks us out for good.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstring>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/change/Journal.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/lock/LockSet.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableLayout.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::cmid;
using kimset::test::errorOf;
using kimset::test::LockHolder;
using kimset::test::makeAccountTable;
using kimset::test::readFile;
using kimset::test::TempDir;
using kimset::test::writeFile;

namespace {

// Our `set 256` (00 01 00 00): each of the originals 1, 2, 3 shares bytes
// with it, and so does the host's 0.
KIMSET_HELPER_ACTION(CrashSetting256) {
    return kimset::test::crashOnceFilled(pathFromText(args.at(0)), "CMID", std::int64_t{256});
}

// The host sets `values` into records 1, 2, ...
void hostSets(const std::filesystem::path& path, const std::vector<std::int64_t>& values) {
    kimset::test::asHost(path, [&] {
        Table t(path, Table::Access::ReadWrite);
        for (std::size_t i = 0; i < values.size(); ++i) {
            TableChange c(t);
            c.setValue(static_cast<std::uint32_t>(i + 1), *t.findField("CMID"), values[i]);
            c.commit();
        }
    });
}

std::uint32_t changeCounter(const std::filesystem::path& cdx) {
    return readBE32(readFile(cdx).data() + cdx::kChangeCounter);
}

}  // namespace

// Killed before or after the table was written; the host then sets 7, 0, 0.
// Its 0 is, byte by byte, ours or the original: still the host's value.
TEST(HostBesideRecovery, AHostsValueMadeOfOurBytesAndTheOriginalsStays) {
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "after the table was written" : "before the table was written");
        TempDir dir;
        const auto path = makeAccountTable(dir.path(), 3, false);
        const Bytes original = readFile(path);
        ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashSetting256"));
        if (!written) writeFile(path, original);
        hostSets(path, {7, 0, 0});
        const Table t = TableOpener::open(path, Table::Access::ReadWrite);
        EXPECT_EQ(cmid(t, 1), 7);
        EXPECT_EQ(cmid(t, 2), 0);
        EXPECT_EQ(cmid(t, 3), 0);
        EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
    }
}

// Killed before the index was written; the host changed it meanwhile and
// counted up to the very count we journaled. Whoever cached the index at
// any count must see a new one.
TEST(HostBesideRecovery, TheIndexCounterNeverGoesBack) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, true);
    const auto cdx = dir / "acc.cdx";
    const Bytes table = readFile(path), index = readFile(cdx);
    const std::uint32_t before = changeCounter(cdx);
    ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashSetting256"));
    const std::uint32_t ours = changeCounter(cdx);
    ASSERT_GT(ours, before);
    // As the kill left the files before their first write, the host's count on top.
    writeFile(path, table);
    Bytes hosts = index;
    writeBE32(hosts.data() + cdx::kChangeCounter, ours);
    writeFile(cdx, hosts);
    const Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(changeCounter(cdx), ours);  // nothing of ours was there: the host's count stays
    EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
    // And where the rollback puts the index back itself.
    ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashSetting256"));
    const std::uint32_t again = changeCounter(cdx);
    const Table back = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_GT(changeCounter(cdx), again);
    EXPECT_EQ(cmid(back, 2), 2);
    EXPECT_EQ(verifyStructuralIndex(back), std::nullopt);
}

// A fill counts and keys the records there are once it holds its locks, not
// those there were when it was prepared; while the host holds the header
// lock (its append half done), nothing that keys records goes ahead.
TEST(HostBesideRecovery, AChangeWorksOnTheRecordsThereAreUnderItsLocks) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, true);
    {
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        ColumnFill fill(t, *t.findField("CMID"), std::int64_t{9});
        {
            Table host(path, Table::Access::ReadWrite);
            TableChange append(host);
            append.setValue(append.appendBlank(), *host.findField("CMID"), std::int64_t{77});
            append.commit();
        }
        fill.commit();
        EXPECT_EQ(fill.filledRecords(), 4u);
    }
    {
        const Table t = TableOpener::open(path, Table::Access::ReadOnly);
        ASSERT_EQ(t.recordCount(), 4u);
        for (std::uint32_t r = 1; r <= 4; ++r) EXPECT_EQ(cmid(t, r), 9) << r;
        EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
    }
    const Bytes before = readFile(path);
    const LockHolder appending(path, FoxProLock::kHeaderByte, 1);
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    TableChange one(t);
    one.setValue(2, *t.findField("CMID"), std::int64_t{5});
    EXPECT_NE(errorOf([&] { one.commit(); }).find("wird gerade von einem anderen Programm"),
              std::string::npos);
    EXPECT_EQ(readFile(path), before);
}

// Killed after the table was written, before the tags were switched; a user
// of the host holds a record. The table cannot be rolled back yet, but its
// tags are brought in line with it at once; the rollback follows once the
// record is free.
TEST(HostBesideRecovery, HostRecordLocksLeaveNoTagDisagreeingWithTheTable) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, true);
    const auto cdx = dir / "acc.cdx";
    const Bytes index = readFile(cdx);
    ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashSetting256"));
    writeFile(cdx, index);  // the old tags over the new values
    {
        const LockHolder editing(path, FoxProLock::record(2).start, 1);
        const std::string error =
            errorOf([&] { TableOpener::open(path, Table::Access::ReadWrite); });
        EXPECT_NE(error.find("sobald niemand mehr einen Datensatz sperrt"), std::string::npos)
            << error;
        EXPECT_TRUE(std::filesystem::exists(Journal::pathFor(path)));
        const Table now(path, Table::Access::ReadOnly);
        EXPECT_EQ(cmid(now, 1), 256);
        EXPECT_EQ(verifyStructuralIndex(now), std::nullopt);
    }
    const Table t = TableOpener::open(path, Table::Access::ReadWrite);
    for (std::uint32_t r = 1; r <= 3; ++r) EXPECT_EQ(cmid(t, r), r);
    EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
}

// After our crash the host rebuilt the index (REINDEX) or packed the table:
// what of the journal still applies is rolled back, the rest is the host's,
// the tags agree with the table, and the table opens from then on.
TEST(HostBesideRecovery, AHostsReindexOrPackAfterOurCrashNeverLocksUsOut) {
    for (const bool pack : {false, true}) {
        SCOPED_TRACE(pack ? "pack" : "reindex");
        TempDir dir;
        const auto path = makeAccountTable(dir.path(), 40, true);
        ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashSetting256"));
        kimset::test::asHost(path, [&] {
            if (pack) {
                // The last ten records deleted and packed away: the file is shorter.
                Bytes bytes = readFile(path);
                const Table t(path, Table::Access::ReadOnly);
                const std::size_t end = t.headerLength() + 30 * std::size_t{t.recordLength()};
                bytes.resize(end);
                bytes.push_back(0x1A);
                writeLE32(bytes.data() + 4, 30);
                writeFile(path, bytes);
            }
            // The index written anew, as REINDEX does.
            std::filesystem::remove(dir / "acc.cdx");
            Bytes flagged = readFile(path);
            flagged[dbfLayout::kTableFlags] &=
                static_cast<std::uint8_t>(~dbfLayout::kHasStructuralIndex);
            writeFile(path, flagged);
            createStructuralIndex(path, {{"CMID", "cmid", ""}, {"MAIL", "UPPER(mail)", ""}});
        });
        for (int open = 0; open < 2; ++open) {
            const Table t = TableOpener::open(path, Table::Access::ReadWrite);
            EXPECT_EQ(t.recordCount(), pack ? 30u : 40u);
            EXPECT_EQ(cmid(t, 5), pack ? 256 : 5);  // packed: left as the host wrote it
            EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
        }
        EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
    }
}

// A reader never reads a table half rolled back: while another process
// holds the journal of a hot journal's rollback, it waits, then refuses.
TEST(HostBesideRecovery, AReaderWaitsForARollbackAndNeverReadsHalfOfIt) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, false);
    ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashSetting256"));
    {
        const LockHolder rollingBack(path, FoxProLock::kHeaderByte + 1, 1);
        const std::string error =
            errorOf([&] { TableOpener::open(path, Table::Access::ReadOnly); });
        EXPECT_NE(error.find("nach einer unterbrochenen Änderung wiederhergestellt"),
                  std::string::npos)
            << error;
    }
    const Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(cmid(t, 3), 3);
}

// A journal the previous version left (its mark KSJOURN3, summed with
// FNV-1a) is still rolled back.
TEST(HostBesideRecovery, AJournalOfThePreviousFormatIsRolledBack) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, false);
    ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashSetting256"));
    Bytes journal = readFile(Journal::pathFor(path));
    ASSERT_TRUE(Journal::isComplete(journal));
    std::memcpy(journal.data(), "KSJOURN3", 8);
    EXPECT_FALSE(Journal::isComplete(journal));
    Journal::seal(journal);
    ASSERT_TRUE(Journal::isComplete(journal));
    writeFile(Journal::pathFor(path), journal);
    const Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(cmid(t, 1), 1);
    EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
}

// A journal of a later format, left by a newer version that was interrupted,
// is neither played back nor removed as spent: the table is not opened.
TEST(HostBesideRecovery, AJournalOfANewerFormatIsLeftAndTheTableNotOpened) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, false);
    ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashSetting256"));
    Bytes journal = readFile(Journal::pathFor(path));
    const Bytes table = readFile(path);
    for (const char* mark : {"KSJOURN5", "KSJOURNA"}) {
        SCOPED_TRACE(mark);
        std::memcpy(journal.data(), mark, 8);
        writeFile(Journal::pathFor(path), journal);
        for (const auto access : {Table::Access::ReadWrite, Table::Access::ReadOnly}) {
            const std::string error = errorOf([&] { TableOpener::open(path, access); });
            EXPECT_NE(error.find("stammt von einer neueren Version von KimSet"), std::string::npos)
                << error;
            EXPECT_EQ(readFile(Journal::pathFor(path)), journal);
            EXPECT_EQ(readFile(path), table);
        }
    }
}

// A change whose journal cannot be removed once it has committed (a folder
// the user may not change any more, a virus scanner or a file server holding
// the journal) is committed all the same: reported as done, never rolled
// back, and the next change removes the journal.
#if KIMSET_TESTS_USE_POSIX
TEST(HostBesideRecovery, AChangeWhoseJournalCannotBeRemovedIsCommitted) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, false);
    // Root may remove anything: the change runs as "nobody", the folder its own.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    const auto folder = dir.path();
    const auto report = kimset::test::reportAsNobody([&] {
        struct FolderClosed : TableChange::Observer {
            std::filesystem::path folder;
            void applied() override {
                std::filesystem::permissions(folder, std::filesystem::perms(0555));
            }
        } closed;
        closed.folder = folder;
        std::string out;
        {
            Table t = TableOpener::open(path, Table::Access::ReadWrite);
            TableChange c(t, &closed);
            c.setValue(2, *t.findField("CMID"), std::int64_t{9});
            out = errorOf([&] { c.commit(); });
        }
        out += std::filesystem::exists(Journal::pathFor(path)) ? "|left" : "|removed";
        out += "|" + std::to_string(cmid(TableOpener::open(path, Table::Access::ReadWrite), 2));
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        TableChange next(t);
        next.setValue(3, *t.findField("CMID"), std::int64_t{7});
        out += "|" + errorOf([&] { next.commit(); });
        out += std::filesystem::exists(Journal::pathFor(path)) ? "|left" : "|removed";
        return out;
    });
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "(no error)|left|9|(no error)|removed");
    const Table t = TableOpener::open(path, Table::Access::ReadOnly);
    EXPECT_EQ(cmid(t, 2), 9);
    EXPECT_EQ(cmid(t, 3), 7);
}
#endif

// Windows: a virus scanner or a backup tool holds the new journal open
// without sharing its deletion.
#ifdef _WIN32
TEST(HostBesideRecovery, AChangeWhoseJournalAScannerHoldsIsCommitted) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, false);
    struct Scanner : TableChange::Observer {
        std::filesystem::path journal;
        HANDLE handle = INVALID_HANDLE_VALUE;
        void applied() override {
            handle =
                ::CreateFileW(journal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
    } scanner;
    scanner.journal = Journal::pathFor(path);
    {
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        TableChange c(t, &scanner);
        c.setValue(2, *t.findField("CMID"), std::int64_t{9});
        EXPECT_EQ(errorOf([&] { c.commit(); }), "(no error)");
    }
    ASSERT_NE(scanner.handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(std::filesystem::exists(Journal::pathFor(path)));
    ::CloseHandle(scanner.handle);
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(cmid(t, 2), 9);  // never rolled back
    TableChange next(t);
    next.setValue(3, *t.findField("CMID"), std::int64_t{7});
    next.commit();
    EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
}
#endif
