// A connection reads with the right to read only: tables are opened for
// writing when a statement changes them, and never under Mode=Read.
#include <gtest/gtest.h>

#include "SessionRows.h"
#include "platform/provider/SqlSession.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"

using namespace kimset;
using namespace kimset::provider;
using kimset::test::errorOf;
#if KIMSET_TESTS_USE_POSIX
using kimset::test::openModes;
#endif
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

#if KIMSET_TESTS_USE_POSIX
std::string connection(const std::filesystem::path& dir, const std::string& mode) {
    return "Provider=VFPOLEDB.1;Data Source=" + dir.string() + ";Mode=" + mode +
           ";Collating Sequence=MACHINE";
}
#endif

const char* const kList = "select acc_mail, acc_cmid from kom_acc";
const char* const kUpdate = "update kom_acc set acc_cmid = ?";

}  // namespace

// Linux only: how the files are open is read from /proc.
#if KIMSET_TESTS_USE_POSIX
TEST(ReadOnlyMode, ListingOpensForReadingAndModeReadNeverWrites) {
    TempDir dir;
    demo::createKomAcc(dir.path(), {{"a@kim", 1}, {"b@kim", 2}}, {}, true);
    const auto table = dir / "kom_acc.dbf";
    const auto index = dir / "kom_acc.cdx";
    {
        SqlSession session(connection(dir.path(), "ReadWrite"));
        EXPECT_EQ(kimset::test::rowsOf(session, kList, {}).size(), 2u);
        EXPECT_EQ(openModes(table), "r");
        // A small index is read whole, in one call, and kept open by no handle.
        EXPECT_EQ(openModes(index), "");
        EXPECT_EQ(session.execute(kUpdate, {std::int64_t{5}}).rowsAffected, 2);
        // A row-by-row write opens the table for writing for its change alone.
        EXPECT_EQ(
            session.execute("update kom_acc set acc_cmid = 6 where acc_id > 0", {}).rowsAffected,
            2);
        EXPECT_EQ(openModes(table), "r");
    }
    const dbf::Bytes tableBytes = readFile(table);
    const dbf::Bytes indexBytes = readFile(index);
    SqlSession reader(connection(dir.path(), "Read"));
    EXPECT_EQ(kimset::test::rowsOf(reader, kList, {}).size(), 2u);
    const std::string message = errorOf([&] { reader.execute(kUpdate, {std::int64_t{7}}); });
    EXPECT_NE(message.find("„kom_acc“"), std::string::npos) << message;
    EXPECT_EQ(openModes(table), "r");
    EXPECT_EQ(openModes(index), "");
    EXPECT_EQ(readFile(table), tableBytes);
    EXPECT_EQ(readFile(index), indexBytes);
}
#endif
