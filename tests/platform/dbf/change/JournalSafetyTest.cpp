// The journal beside a host that writes too: concurrent writers, a journal
// that is live, damaged, forged or in the way, and the host's writes between
// a crash and the recovery. Each writer runs in a helper process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "platform/dbf/change/Journal.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::cmid;
using kimset::test::errorOf;
using kimset::test::HelperProcess;
using kimset::test::makeAccountTable;
using kimset::test::readFile;
using kimset::test::startHelper;
using kimset::test::TempDir;
using kimset::test::writeFile;

namespace {

// A writer (PATH VALUE APPEND RECORD...): `RECORD`s get CMID = VALUE, APPEND 1 adds a
// record first. Says "applied" once its change is applied (the journal live, not yet
// removed), then commits when told "commit" (exit code 1), or dies there.
KIMSET_HELPER_ACTION(PausedWriter) {
    struct Pause : TableChange::Observer {
        void applied() override {
            std::cout << "applied" << std::endl;
            std::string line;
            if (!std::getline(std::cin, line) || line != "commit")
                std::_Exit(0);  // killed with a hot journal
        }
    } pause;
    Table t = TableOpener::open(pathFromText(args.at(0)), Table::Access::ReadWrite);
    TableChange c(t, &pause);
    std::vector<std::uint32_t> records;
    if (args.at(2) == "1") records.push_back(c.appendBlank());
    for (std::size_t i = 3; i < args.size(); ++i)
        records.push_back(static_cast<std::uint32_t>(std::stoul(args[i])));
    for (auto r : records) c.setValue(r, *t.findField("CMID"), std::int64_t{std::stoll(args[1])});
    c.commit();
    return 1;
}

// A writer in a helper process that stops once its change is applied until
// told to commit or to die there.
class PausedWriter {
  public:
    // `records` get CMID = `value`; `append` adds a record first.
    PausedWriter(const std::filesystem::path& path, const std::vector<std::uint32_t>& records,
                 std::int64_t value, bool append = false) {
        std::vector<std::string> args = {pathText(path), std::to_string(value), append ? "1" : "0"};
        for (auto r : records) args.push_back(std::to_string(r));
        m_helper = startHelper("PausedWriter", args);
        EXPECT_EQ(m_helper->readLine().value_or("(nothing)"), "applied")
            << "the writer did not apply its change";
    }
    // Lets the change commit; returns the helper's exit code (1: committed).
    int commit() {
        m_helper->send("commit");
        return m_helper->wait().code;
    }
    // Ends the helper before the journal is removed.
    int crash() {
        m_helper->closeInput();
        return m_helper->wait().code;
    }

  private:
    std::unique_ptr<HelperProcess> m_helper;
};

// Sets CMID (PATH RECORD VALUE) and commits, after saying "started".
KIMSET_HELPER_ACTION(WriteCmid) {
    Table t = TableOpener::open(pathFromText(args.at(0)), Table::Access::ReadWrite);
    std::cout << "started" << std::endl;
    TableChange c(t);
    c.setValue(static_cast<std::uint32_t>(std::stoul(args.at(1))), *t.findField("CMID"),
               std::int64_t{std::stoll(args.at(2))});
    c.commit();
    return 0;
}

// Commits COUNT changes of record 1's CMID, to 1001, 1002, ... (PATH COUNT).
KIMSET_HELPER_ACTION(CommitOneAfterAnother) {
    Table t = TableOpener::open(pathFromText(args.at(0)), Table::Access::ReadWrite);
    for (int i = 1; i <= std::stoi(args.at(1)); ++i) {
        TableChange c(t);
        c.setValue(1, *t.findField("CMID"), std::int64_t{1000 + i});
        c.commit();
    }
    return 0;
}

// The host, which knows nothing of our journal: it appends a record under the
// header lock (CMID 77), then changes record 3 under its record lock (CMID 55),
// maintaining the index as it goes.
KIMSET_HELPER_ACTION(HostAppendsAndChangesRecord3) {
    Table t = TableOpener::open(pathFromText(args.at(0)), Table::Access::ReadWrite);
    TableChange append(t);
    append.setValue(append.appendBlank(), *t.findField("CMID"), std::int64_t{77});
    append.commit();
    TableChange one(t);
    one.setValue(3, *t.findField("CMID"), std::int64_t{55});
    one.commit();
    return 0;
}

// Runs a helper action on the table at `path` to its end; its exit code, its output
// shown when it failed.
int runOn(const std::string& action, const std::filesystem::path& path,
          std::vector<std::string> args = {}) {
    args.insert(args.begin(), pathText(path));
    const auto run = kimset::test::runProgram(HelperProcess::thisProgram(),
                                              HelperProcess::actionArguments(action, args));
    EXPECT_TRUE(run.status.exited) << run.status.describe();
    if (run.status.code != 0) std::cerr << action << ": " << run.out;
    return run.status.code;
}

// The host writes (our engine plays it), with the hot journal moved out of its sight.
void hostWrites(const std::filesystem::path& path) {
    kimset::test::asHost(path, [&] { ASSERT_EQ(runOn("HostAppendsAndChangesRecord3", path), 0); });
}

}  // namespace

TEST(JournalSafety, ASecondWriterWaitsForTheFirstAndNeverTouchesItsJournal) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 4, false);
    {
        // A reader meanwhile waits a while for the change, then gives up: it
        // never reads half of it. The second writer gives up after its
        // bounded wait; the first writer's journal stays whole and its
        // change commits.
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        PausedWriter first(path, {1}, 100);
        const Bytes journal = readFile(Journal::pathFor(path));
        ASSERT_TRUE(Journal::isComplete(journal));
        const std::string waited =
            errorOf([&] { TableOpener::open(path, Table::Access::ReadWrite); });
        EXPECT_NE(waited.find("wird gerade von einem anderen Vorgang geändert oder nach einer "
                              "unterbrochenen Änderung wiederhergestellt"),
                  std::string::npos)
            << waited;
        TableChange second(t);
        second.setValue(2, *t.findField("CMID"), std::int64_t{200});
        const std::string error = errorOf([&] { second.commit(); });
        EXPECT_NE(error.find("von einem anderen Vorgang geändert"), std::string::npos) << error;
        EXPECT_EQ(readFile(Journal::pathFor(path)), journal);
        EXPECT_EQ(first.commit(), 1);
    }
    {
        // Released within the wait, the second writer (opening the table,
        // then changing it) goes ahead.
        PausedWriter first(path, {1}, 101);
        const auto second = startHelper("WriteCmid", {pathText(path), "2", "201"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(first.commit(), 1);
        EXPECT_EQ(second->readLine().value_or("(nothing)"), "started");
        const std::string output = second->readAll();
        EXPECT_TRUE(second->wait().succeeded()) << output;
    }
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(cmid(t, 1), 101);
    EXPECT_EQ(cmid(t, 2), 201);
    EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
}

TEST(JournalSafety, OpeningWhileChangesCommitNeverUndoesOne) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 2, false);
    constexpr int kChanges = 150;
    const auto writer =
        startHelper("CommitOneAfterAnother", {pathText(path), std::to_string(kChanges)});
    // Each open may meet the journal of a change that is committing; a value
    // once seen never goes back.
    std::int64_t seen = 0;
    int opens = 0;
    for (;; ++opens) {
        if (const auto status = writer->poll()) {
            ASSERT_TRUE(status->succeeded()) << status->describe() << ": " << writer->readAll();
            break;
        }
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        const std::int64_t now = cmid(t, 1);
        ASSERT_GE(now, seen) << "a committed change was rolled back";
        seen = now;
    }
    EXPECT_GT(opens, 0);
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(cmid(t, 1), 1000 + kChanges);
}

class HostAfterCrash : public ::testing::TestWithParam<bool> {};

TEST_P(HostAfterCrash, RecoveryKeepsTheHostsAppendAndChange) {
    const bool indexed = GetParam();
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 6, indexed);
    {
        // Every record changed, one appended; killed with the journal hot.
        PausedWriter ours(path, {1, 2, 3, 4, 5, 6}, -1, true);
        EXPECT_EQ(ours.crash(), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(Journal::pathFor(path)));
    hostWrites(path);

    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
    ASSERT_EQ(t.recordCount(), 8u);  // ours (record 7) and the host's (record 8)
    for (std::uint32_t r : {1u, 2u, 4u, 5u, 6u}) EXPECT_EQ(cmid(t, r), r) << r;
    EXPECT_EQ(cmid(t, 3), 55);                       // the host's change
    EXPECT_TRUE(Table::isDeleted(t.readRecord(7)));  // ours, kept below the host's record
    EXPECT_FALSE(Table::isDeleted(t.readRecord(8)));
    EXPECT_EQ(cmid(t, 8), 77);
    EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
}

TEST_P(HostAfterCrash, AOneRecordEditNeverCutsTheHostsAppend) {
    const bool indexed = GetParam();
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 4, indexed);
    {
        PausedWriter ours(path, {2}, -1);
        EXPECT_EQ(ours.crash(), 0);
    }
    hostWrites(path);
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    ASSERT_EQ(t.recordCount(), 5u);
    EXPECT_EQ(cmid(t, 2), 2);
    EXPECT_EQ(cmid(t, 3), 55);
    EXPECT_EQ(cmid(t, 5), 77);
    EXPECT_EQ(verifyStructuralIndex(t), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, HostAfterCrash, ::testing::Bool());

TEST(JournalSafety, ADamagedOrTruncatedJournalBesideAChangedTableIsReported) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 5, true);
    const Bytes before = readFile(path);
    {
        PausedWriter ours(path, {1, 2, 3, 4, 5}, -1);
        EXPECT_EQ(ours.crash(), 0);
    }
    const Bytes hot = readFile(Journal::pathFor(path));
    const Bytes applied = readFile(path);
    ASSERT_NE(applied, before);

    // One original byte changed (the checksum no longer matches), or the
    // journal cut in the middle of its runs or of its head: the table holds
    // the change, so nobody can tell what to restore. Nothing is touched, the
    // journal stays.
    Bytes flipped = hot;
    const Bytes record3{3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};  // CMID before and after
    const auto at = std::search(flipped.begin(), flipped.end(), record3.begin(), record3.end());
    ASSERT_NE(at, flipped.end());
    *at ^= 0x01;
    const Bytes truncated(hot.begin(), hot.begin() + static_cast<long>(hot.size() / 2));
    const Bytes headCut(hot.begin(), hot.begin() + 20);
    const std::pair<Bytes, const char*> damaged[] = {
        {flipped, "„acc.dbf“ ist unvollständig oder beschädigt"},
        {truncated, "„acc.dbf“ ist unvollständig oder beschädigt"},
        {headCut, "„acc.dbf“ ist beschädigt: ihr Kopf ist unvollständig"},
    };
    for (const auto& [journal, message] : damaged) {
        writeFile(Journal::pathFor(path), journal);
        const std::string error =
            errorOf([&] { TableOpener::open(path, Table::Access::ReadWrite); });
        EXPECT_NE(error.find(message), std::string::npos) << error;
        EXPECT_EQ(readFile(path), applied);
        EXPECT_EQ(readFile(Journal::pathFor(path)), journal);
    }

    // Cut short beside a table that still holds the originals, or without
    // its head (written last): the crash came before the change touched
    // anything. The journal goes, the table stays.
    Bytes unmarked = hot;
    std::fill_n(unmarked.begin(), 40, 0);
    for (const Bytes& journal : {truncated, unmarked}) {
        writeFile(path, before);
        writeFile(Journal::pathFor(path), journal);
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        EXPECT_EQ(readFile(path), before);
        EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
    }

    // The whole journal rolls back.
    writeFile(path, applied);
    writeFile(Journal::pathFor(path), hot);
    Table again = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(cmid(again, 3), 3);
}

TEST(JournalSafety, ForgedJournalsAreRefused) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 3, true);
    const auto cdx = dir / "acc.cdx";
    const Bytes table = readFile(path), index = readFile(cdx);
    const std::uint64_t tableSize = table.size(), indexSize = index.size();
    const Bytes bytes{1, 2, 3, 4};
    enum How { kWritten, kAppended, kAppendedPages };
    struct Forgery {
        const char* what;
        std::vector<Journal::Target> targets;
        std::uint8_t file;
        std::uint64_t offset;
        How how;
    };
    const std::uint64_t tebibyte = std::uint64_t{1} << 40;
    const std::vector<Forgery> forgeries = {
        {"appends up to 1 TiB", {{"acc.dbf", tableSize, tebibyte}}, 0, tebibyte - 4, kAppended},
        {"keeps only checksums of what it appends to the table",
         {{"acc.dbf", tableSize, tableSize + 4}},
         0,
         tableSize,
         kAppendedPages},
        {"cuts the index to 5 bytes",
         {{"acc.dbf", tableSize, tableSize}, {"acc.cdx", 5, indexSize}},
         1,
         0,
         kWritten},
        {"writes past the table's end",
         {{"acc.dbf", tableSize, tableSize}},
         0,
         tableSize - 2,
         kWritten},
        {"names another table", {{"other.dbf", tableSize, tableSize}}, 0, 40, kWritten},
    };
    for (const auto& f : forgeries) {
        Journal::Ranges ranges;
        if (f.how == kAppended)
            ranges.addAppended(f.file, f.offset, bytes.data(), bytes.size());
        else if (f.how == kAppendedPages)
            ranges.addAppendedPages(f.file, f.offset, bytes.data(), bytes.size());
        else
            ranges.add(f.file, f.offset, bytes.data(), bytes.data(), bytes.size());
        {
            File file(path, File::Mode::ReadWrite);
            Journal forged(Journal::pathFor(path), file, f.targets, {}, ranges);
        }
        const std::string error =
            errorOf([&] { TableOpener::open(path, Table::Access::ReadWrite); });
        EXPECT_NE(error.find("ist ungültig"), std::string::npos) << f.what << ": " << error;
        EXPECT_EQ(readFile(path), table) << f.what;
        EXPECT_EQ(readFile(cdx), index) << f.what;
        std::filesystem::remove(Journal::pathFor(path));
    }
    // A table shorter than the journal says it was is one the host has
    // rewritten since (a PACK): nothing of the journal is played back there.
    Journal::Ranges ranges;
    ranges.add(0, tebibyte - 4, bytes.data(), Bytes(4, 9).data(), bytes.size());
    {
        File file(path, File::Mode::ReadWrite);
        Journal forged(Journal::pathFor(path), file, {{"acc.dbf", tebibyte, tebibyte}}, {}, ranges);
    }
    EXPECT_EQ(errorOf([&] { TableOpener::open(path, Table::Access::ReadWrite); }), "(no error)");
    EXPECT_EQ(readFile(path), table);
    EXPECT_EQ(readFile(cdx), index);
    EXPECT_FALSE(std::filesystem::exists(Journal::pathFor(path)));
}

// Symbolic links need a privilege on Windows and are missing under Wine.
#if KIMSET_TESTS_USE_POSIX
TEST(JournalSafety, ALinkAtTheJournalsNameIsNeverFollowed) {
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 2, false);
    const Bytes before = readFile(path);
    std::filesystem::create_directory(dir / "outside");
    const auto target = dir / "outside" / "created";
    std::filesystem::create_symlink(target, Journal::pathFor(path));
    // Put there after the table was opened (the opener refuses to open beside it).
    Table t(path, Table::Access::ReadWrite);
    TableChange c(t);
    c.setValue(1, *t.findField("CMID"), std::int64_t{9});
    const std::string error = errorOf([&] { c.commit(); });
    EXPECT_NE(error.find("symbolischer Verweis"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(readFile(path), before);
}
#endif

TEST(JournalSafety, AForgedJournalNeverWritesAnotherTablesFiles) {
    // A journal beside acc.dbf may name only acc's own index and memo file.
    TempDir dir;
    const auto path = makeAccountTable(dir.path(), 2, false);
    const std::uint64_t tableSize = std::filesystem::file_size(path);
    for (const char* other : {"other.fpt", "other.cdx", "acc2.fpt"}) {
        SCOPED_TRACE(other);
        const Bytes zeros(1024, 0);
        writeFile(dir / other, zeros);
        const Bytes forged{9, 9, 9, 9}, now{0, 0, 0, 0};
        Journal::Ranges ranges;
        ranges.add(1, 520, forged.data(), now.data(), forged.size());
        {
            File file(path, File::Mode::ReadWrite);
            Journal journal(Journal::pathFor(path), file,
                            {{"acc.dbf", tableSize, tableSize}, {other, 1024, 1024}}, {}, ranges);
        }
        const std::string error =
            errorOf([&] { TableOpener::open(path, Table::Access::ReadWrite); });
        EXPECT_NE(error.find("ist ungültig"), std::string::npos) << error;
        EXPECT_EQ(readFile(dir / other), zeros);
        std::filesystem::remove(Journal::pathFor(path));
    }
}

KIMSET_HELPER_ACTION(CrashFillingNum) {
    return kimset::test::crashOnceFilled(pathFromText(args.at(0)), "NUM", std::int64_t{100});
}

KIMSET_HELPER_ACTION(HostWritesNum103) {
    Table t = TableOpener::open(pathFromText(args.at(0)), Table::Access::ReadWrite);
    TableChange c(t);
    c.setValue(2, *t.findField("NUM"), std::int64_t{103});
    c.commit();
    return 0;
}

TEST(JournalSafety, AHostsValueWhoseBytesMatchOursOrTheOriginalIsKept) {
    // Ours fills N(10) "         3" with "       100"; the host then writes
    // "       103" into record 2, each byte of it one of ours or the
    // original's. Only the range after the last one written whole can be
    // ours cut short: record 4, torn as a crash leaves it, goes back.
    TempDir dir;
    const auto path = dir / "n.dbf";
    createTable(path, {{"NUM", FieldType::Numeric, 10}});
    std::uint64_t record4 = 0;
    {
        Table t = TableOpener::open(path, Table::Access::ReadWrite);
        TableChange c(t);
        for (int i = 0; i < 4; ++i)
            c.setValue(c.appendBlank(), *t.findField("NUM"), std::int64_t{3});
        c.commit();
        record4 =
            t.headerLength() + 3 * std::uint64_t{t.recordLength()} + t.findField("NUM")->offset;
    }
    ASSERT_NO_FATAL_FAILURE(kimset::test::crashAfterApplying(path, "CrashFillingNum"));
    kimset::test::asHost(path, [&] { ASSERT_EQ(runOn("HostWritesNum103", path), 0); });
    {
        const std::string torn = "       1 3";  // the first 8 bytes ours
        File f(path, File::Mode::ReadWrite);
        f.writeExact(record4, torn.data(), torn.size());
    }
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    const auto num = [&](std::uint32_t r) {
        return std::get<std::int64_t>(t.value(t.readRecord(r), *t.findField("NUM")));
    };
    EXPECT_EQ(num(1), 3);
    EXPECT_EQ(num(2), 103);
    EXPECT_EQ(num(3), 3);
    EXPECT_EQ(num(4), 3);
}
