// Writing memos into real FoxPro memo files, as FoxPro places them.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/ByteCursor.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/lock/LockSet.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Table.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::copySample;
using kimset::test::crashAfterApplying;
using kimset::test::errorOf;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

struct MemoHeader {
    std::uint32_t nextFree, blockSize;
};

MemoHeader memoHeader(const std::filesystem::path& memo) {
    const Bytes bytes = readFile(memo);
    ByteCursor c(bytes);
    const std::uint32_t next = c.be32At(0);
    return {next, c.seek(6).be16()};
}

// The values a helper action writes, given as its arguments after the table's path in
// threes: a record number ("neu" appends one), a field, and the text ("500*a": 500
// times 'a').
void setValues(Table& t, TableChange& c, const std::vector<std::string>& args) {
    for (std::size_t i = 1; i + 2 < args.size(); i += 3) {
        const std::uint32_t record =
            args[i] == "neu" ? c.appendBlank() : static_cast<std::uint32_t>(std::stoul(args[i]));
        const std::string& text = args[i + 2];
        const auto star = text.find('*');
        const bool repeated = star != std::string::npos && star + 2 == text.size();
        c.setValue(record, *t.findField(args[i + 1]),
                   repeated ? std::string(std::stoul(text.substr(0, star)), text.back()) : text);
    }
}

#if KIMSET_TESTS_USE_POSIX
std::uint32_t pointerOf(const Table& t, std::uint32_t record, const Field& f) {
    const Bytes rec = t.readRecord(record);
    if (f.length == 4) return readLE32(rec.data() + f.offset);
    return static_cast<std::uint32_t>(
        std::stoul(std::string(rec.begin() + f.offset, rec.begin() + f.offset + 10)));
}
#endif

#if KIMSET_TESTS_USE_POSIX
// Every live record's memo `field` as dbfread (an independent reader) decodes it.
std::string dbfreadMemos(const std::filesystem::path& table, const std::string& field) {
    return kimset::test::runPython(
        "import dbfread\n"
        "t = dbfread.DBF(r'''" +
        table.string() + "''', encoding='cp1252', ignore_missing_memofile=False)\n" +
        "for r in t: print('None' if r['" + field + "'] is None else r['" + field +
        "'].encode('utf-8').hex().upper())\n");
}
#endif

#if KIMSET_TESTS_USE_POSIX
Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string ourMemos(const Table& t, const Field& f) {
    std::ostringstream out;
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
        if (Table::isDeleted(t.readRecord(r))) continue;  // dbfread lists live records
        const Value v = t.value(t.readRecord(r), f);
        // dbfread gives None for a field without a memo block.
        const std::string text = isNull(v) ? std::string() : std::get<std::string>(v);
        out << (text.empty() ? std::string("None") : toDisplayText(Value(toBytes(text)))) << '\n';
    }
    return out.str();
}
#endif

}  // namespace

// Linux only: dbfread, the independent reader, is a Linux program.
#if KIMSET_TESTS_USE_POSIX
TEST(MemoWrite, ReusesFittingBlocksAppendsTheRestAndDbfreadAgrees) {
    KIMSET_REQUIRE_SAMPLES();
    struct Case {
        const char* table;
        const char* memo;
        const char* field;
    };
    // Visual FoxPro with 64-byte and 1-byte blocks, with an index, and
    // FoxPro 2 with 512-byte blocks and block numbers as digits.
    const std::vector<Case> cases = {
        {"infused-dbf/foxprodb/calls.dbf", "calls.FPT", "NOTES"},
        {"DBFFile/vfp9_memo_bs1.dbf", "vfp9_memo_bs1.fpt", "NOTES"},
        {"DBFFile/vfp9_30_memo.dbf", "vfp9_30_memo.fpt", "MEMO"},
        {"php-xbase/contrast/pr90.dbf", "pr90.fpt", "NOTEMEMO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir dir;
        const auto path = copySample(c.table, dir.path());
        const auto memo = dir / c.memo;
        const MemoHeader before = memoHeader(memo);
        const Bytes original = readFile(memo);
        const std::string longText(3 * before.blockSize + 700, 'x');
        const auto blocksFor = [&](std::size_t length) {
            return static_cast<std::uint32_t>((8 + length + before.blockSize - 1) /
                                              before.blockSize);
        };
        std::uint32_t reused = 0, added = 0;
        {
            Table t = TableOpener::open(path, Table::Access::ReadWrite);
            const Field& f = *t.findField(c.field);
            reused = pointerOf(t, 1, f);
            ASSERT_NE(reused, 0u);
            TableChange change(t);
            change.setValue(1, f, std::string("kurz"));  // fits the old blocks
            change.setValue(2, f, std::string("erst"));  // replaced before commit
            change.setValue(2, f, longText);
            change.setValue(3, f, std::string());  // empty: no block
            added = change.appendBlank();
            change.setValue(added, f, std::string("Grüße\r\nneu"));
            change.commit();

            EXPECT_EQ(pointerOf(t, 1, f), reused);
            EXPECT_EQ(pointerOf(t, 2, f), before.nextFree);
            EXPECT_EQ(t.readRecord(3)[f.offset], f.length == 4 ? 0 : ' ');
            EXPECT_EQ(pointerOf(t, added, f), before.nextFree + blocksFor(longText.size()));
            EXPECT_EQ(t.value(t.readRecord(2), f), Value(longText));
        }
        const MemoHeader after = memoHeader(memo);
        // "Grüße\r\nneu" takes 10 bytes in the table's code page.
        EXPECT_EQ(after.nextFree, before.nextFree + blocksFor(longText.size()) + blocksFor(10));
        // Whole blocks, padded with zeros as FoxPro pads them.
        const Bytes now = readFile(memo);
        EXPECT_EQ(now.size(), std::uint64_t{after.nextFree} * after.blockSize);
        // Only the header's pointer and the reused run changed in what was there.
        const std::uint64_t reusedAt = std::uint64_t{reused} * before.blockSize;
        const std::uint64_t reusedEnd = reusedAt + std::uint64_t{blocksFor(4)} * before.blockSize;
        const std::uint64_t oldEnd = std::uint64_t{before.nextFree} * before.blockSize;
        for (std::size_t i = 4; i < std::min<std::uint64_t>(original.size(), oldEnd); ++i) {
            if (i >= reusedAt && i < reusedEnd) continue;
            ASSERT_EQ(now[i], original[i]) << "byte " << i;
        }

        Table t = TableOpener::open(path, Table::Access::ReadOnly);
        EXPECT_EQ(dbfreadMemos(path, c.field), ourMemos(t, *t.findField(c.field)));
    }
}
#endif

TEST(MemoWrite, AMissingMemoFileLeavesTheTableReadableAndRefusesMemoWrites) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto path = copySample("DBFFile/vfp9_30_memo.dbf", dir.path());
    std::filesystem::remove(dir / "vfp9_30_memo.fpt");
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    const Bytes rec = t.readRecord(1);
    EXPECT_TRUE(std::holds_alternative<std::string>(t.value(rec, *t.findField("CHAR"))));
    EXPECT_NE(errorOf([&] { t.value(rec, *t.findField("MEMO")); }).find("Memodatei"),
              std::string::npos);
    const Bytes before = readFile(path);
    TableChange change(t);
    const std::string message =
        errorOf([&] { change.setValue(1, *t.findField("MEMO"), std::string("x")); });
    EXPECT_NE(message.find("die Memodatei fehlt"), std::string::npos) << message;
    change.setValue(1, *t.findField("CHAR"), std::string("Anders"));
    change.commit();  // the other fields stay writable
    EXPECT_EQ(std::get<std::string>(t.value(t.readRecord(1), *t.findField("CHAR"))), "Anders");
    EXPECT_NE(readFile(path), before);
}

KIMSET_HELPER_ACTION(CrashSettingValues) {
    return kimset::test::crashOnceApplied(pathFromText(args.at(0)),
                                          [&](Table& t, TableChange& c) { setValues(t, c, args); });
}

// The host, which knows nothing of our journal, writes values under FoxPro's locks.
KIMSET_HELPER_ACTION(HostSetsValues) {
    Table t = TableOpener::open(pathFromText(args.at(0)), Table::Access::ReadWrite);
    TableChange c(t);
    setValues(t, c, args);
    c.commit();
    return 0;
}

TEST(MemoWrite, ACrashAfterWritingRollsBackTableAndMemoFileTogether) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto path = copySample("infused-dbf/foxprodb/calls.dbf", dir.path());
    const Bytes table = readFile(path), memo = readFile(dir / "calls.FPT");
    ASSERT_NO_FATAL_FAILURE(
        crashAfterApplying(path, "CrashSettingValues", {"1", "NOTES", "500*a", "2", "NOTES", "b"}));
    ASSERT_NE(readFile(dir / "calls.FPT"), memo);
    Table t =
        TableOpener::open(path, Table::Access::ReadWrite);  // finds the journal and rolls back
    // All but the header's last-update date, which a change writes unjournaled.
    auto rolledBack = readFile(path);
    std::copy_n(table.begin() + 1, 3, rolledBack.begin() + 1);
    EXPECT_EQ(rolledBack, table);
    EXPECT_EQ(readFile(dir / "calls.FPT"), memo);
}

TEST(MemoWrite, ALockedMemoFileRefusesTheChange) {
    KIMSET_REQUIRE_SAMPLES();
    TempDir dir;
    const auto path = copySample("DBFFile/vfp9_30_memo.dbf", dir.path());
    const Bytes table = readFile(path), memo = readFile(dir / "vfp9_30_memo.fpt");
    File other(dir / "vfp9_30_memo.fpt", File::Mode::ReadWrite);
    ASSERT_TRUE(other.tryLock(FoxProLock::memo().start, FoxProLock::memo().length));
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    TableChange change(t);
    change.setValue(1, *t.findField("MEMO"), std::string("neu"));
    EXPECT_THROW(change.commit(), LockError);
    EXPECT_EQ(readFile(path), table);
    EXPECT_EQ(readFile(dir / "vfp9_30_memo.fpt"), memo);
}

namespace {

// The host writes memos (our engine plays it in a helper process, the hot
// journal moved out of its sight).
void hostWrites(const std::filesystem::path& path, std::vector<std::string> values) {
    const auto journal = path.string() + "-journal", aside = path.string() + ".aside";
    std::filesystem::rename(journal, aside);
    values.insert(values.begin(), pathText(path));
    const auto run = kimset::test::runProgram(
        kimset::test::HelperProcess::thisProgram(),
        kimset::test::HelperProcess::actionArguments("HostSetsValues", values));
    ASSERT_TRUE(run.status.succeeded()) << "the host could not write: " << run.out;
    std::filesystem::rename(aside, journal);
}

std::string memoText(const Table& t, std::uint32_t record, const char* field) {
    return std::get<std::string>(t.value(t.readRecord(record), *t.findField(field)));
}

}  // namespace

TEST(MemoWrite, RecoveryKeepsMemosTheHostWroteAfterACrash) {
    KIMSET_REQUIRE_SAMPLES();
    // Ours: record 1 gets a new memo appended (and a new subject), record 2
    // a memo that fits its old blocks. Then the host writes a memo of its own: appended behind ours
    // for record 3, or for record 1 into the blocks we appended, or for
    // record 2 behind ours again.
    const std::string host(200, 'h');
    for (std::uint32_t hostRecord : {3u, 1u, 2u}) {
        SCOPED_TRACE(hostRecord);
        TempDir dir;
        const auto path = copySample("infused-dbf/foxprodb/calls.dbf", dir.path());
        const auto memo = dir / "calls.FPT";
        std::vector<std::string> before;
        std::string subject;
        std::uint64_t hostAt = 0, notesAt = 0;
        {
            Table t = TableOpener::open(path, Table::Access::ReadOnly);
            for (std::uint32_t r = 1; r <= 4; ++r) before.push_back(memoText(t, r, "NOTES"));
            hostAt = t.headerLength() + std::uint64_t{hostRecord - 1} * t.recordLength();
            notesAt = hostAt + t.findField("NOTES")->offset;
            subject = std::get<std::string>(t.value(t.readRecord(1), *t.findField("SUBJECT")));
        }
        ASSERT_NO_FATAL_FAILURE(crashAfterApplying(
            path, "CrashSettingValues",
            {"1", "SUBJECT", "unser Betreff", "1", "NOTES", "300*a", "2", "NOTES", "b"}));
        const MemoHeader afterOurs = memoHeader(memo);
        ASSERT_NO_FATAL_FAILURE(hostWrites(path, {std::to_string(hostRecord), "NOTES", "200*h"}));
        const Bytes hostTable = readFile(path);
        const std::uint32_t hostBlock = readLE32(hostTable.data() + notesAt);
        if (hostRecord == 3) {
            ASSERT_EQ(hostBlock, afterOurs.nextFree);
        }
        const std::uint64_t hostEnd = (std::uint64_t{hostBlock} * afterOurs.blockSize + 8 +
                                       host.size() + afterOurs.blockSize - 1) /
                                      afterOurs.blockSize;

        Table t = TableOpener::open(path, Table::Access::ReadWrite);  // rolls back
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
        EXPECT_EQ(memoText(t, hostRecord, "NOTES"), host);
        for (std::uint32_t r = 1; r <= 4; ++r)
            if (r != hostRecord) {
                EXPECT_EQ(memoText(t, r, "NOTES"), before[r - 1]) << r;
            }
        EXPECT_EQ(std::get<std::string>(t.value(t.readRecord(1), *t.findField("SUBJECT"))),
                  subject);
        // The host's memo stays below the next-free pointer and in the file,
        // its record pointing to it.
        EXPECT_GE(memoHeader(memo).nextFree, hostEnd);
        EXPECT_GE(readFile(memo).size(), hostEnd * afterOurs.blockSize);
        EXPECT_EQ(readLE32(readFile(path).data() + notesAt), hostBlock);
    }
}

TEST(MemoWrite, ACrashWhereNobodyWroteSinceLeavesBothFilesAsBefore) {
    KIMSET_REQUIRE_SAMPLES();
    // The crash came after the change was applied, after only the memo file
    // was written, or while the appended memo blocks were being written; in
    // Visual FoxPro's memo file and in a FoxPro 2 one that ends part-way
    // through its last block, so that new memos start beyond its end.
    enum class Crash { Applied, MemoOnly, MemoCutShort };
    struct Sample {
        const char* table;
        const char* memo;
        const char* field;
    };
    for (const Sample& sample : {Sample{"infused-dbf/foxprodb/calls.dbf", "calls.FPT", "NOTES"},
                                 Sample{"php-xbase/contrast/pr90.dbf", "pr90.fpt", "NOTEMEMO"}})
        for (Crash crash : {Crash::Applied, Crash::MemoOnly, Crash::MemoCutShort}) {
            SCOPED_TRACE(sample.table + std::string(" ") + std::to_string(static_cast<int>(crash)));
            TempDir dir;
            const auto path = copySample(sample.table, dir.path());
            const auto memo = dir / sample.memo;
            const Bytes table = readFile(path), memoBefore = readFile(memo);
            ASSERT_NO_FATAL_FAILURE(
                crashAfterApplying(path, "CrashSettingValues",
                                   {"1", sample.field, "500*a", "2", sample.field, "b", "neu",
                                    sample.field, "200*c"}));
            if (crash != Crash::Applied) {
                File f(path, File::Mode::ReadWrite);
                f.writeExact(0, table.data(), table.size());
                f.truncate(table.size());
            }
            if (crash == Crash::MemoCutShort) {
                File f(memo, File::Mode::ReadWrite);
                f.truncate(memoBefore.size() + 100);
            }
            Table t = TableOpener::open(path, Table::Access::ReadWrite);
            EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
            // All but the header's last-update date, which a change writes unjournaled.
            Bytes rolledBack = readFile(path);
            ASSERT_EQ(rolledBack.size(), table.size());
            std::copy_n(table.begin() + 1, 3, rolledBack.begin() + 1);
            EXPECT_EQ(rolledBack, table);
            EXPECT_EQ(readFile(memo), memoBefore);
        }
}

TEST(MemoWrite, TheHostsNextFreePointerIsKeptWhateverItsBytes) {
    KIMSET_REQUIRE_SAMPLES();
    // With 1-byte blocks the pointer counts bytes. Ours moves it from P across
    // a multiple of 256 to P + a; the host's memo behind ours moves it on to
    // P + 256 with the low byte of P: each of its bytes is one of P's or one
    // of ours, and it must still be kept.
    TempDir dir;
    const auto path = copySample("DBFFile/vfp9_memo_bs1.dbf", dir.path());
    const auto memo = dir / "vfp9_memo_bs1.fpt";
    const std::uint32_t start = memoHeader(memo).nextFree;
    ASSERT_EQ(memoHeader(memo).blockSize, 1u);
    const std::uint32_t low = start & 0xFF;
    // Each memo takes an 8-byte block header and its text.
    const std::uint32_t oursLength = std::max<std::uint32_t>(256 - low - 8 + 1, 16);
    ASSERT_LT(oursLength + 8, 256u - 16);
    const std::uint32_t hostLength = 256 - 16 - oursLength;
    ASSERT_NO_FATAL_FAILURE(crashAfterApplying(path, "CrashSettingValues",
                                               {"1", "NOTES", std::to_string(oursLength) + "*a"}));
    ASSERT_NO_FATAL_FAILURE(hostWrites(path, {"2", "NOTES", std::to_string(hostLength) + "*h"}));
    const std::uint32_t hostNextFree = memoHeader(memo).nextFree;
    ASSERT_EQ(hostNextFree, start + 256);
    Table t = TableOpener::open(path, Table::Access::ReadWrite);
    EXPECT_EQ(memoHeader(memo).nextFree, hostNextFree);
    EXPECT_EQ(memoText(t, 2, "NOTES"), std::string(hostLength, 'h'));
}
