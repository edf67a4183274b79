// Statements run as they are written, and rows read forward only.
#include <gtest/gtest.h>

#include "platform/data/TADOCommand.h"
#include "platform/data/TADOConnection.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"

using namespace kimset;
using namespace kimset::data;
using kimset::test::errorOf;
using kimset::test::TempDir;

namespace {

// The connection is declared after the folder and therefore destroyed before it. Two of the three
// accounts share the number 2, so a filter on it yields more than one row.
struct Fixture {
    TempDir dir;
    TADOConnection connection;
    Fixture() {
        demo::createKomAcc(dir.path(), {{"a@x", 1}, {"b@x", 2}, {"c@x", 2}});
        connection.setConnectionString(
            "Provider=VFPOLEDB.1;Data Source=" + TADOConnection::quoteValue(dir.path().string()) +
            ";Mode=ReadWrite;Collating Sequence=MACHINE");
    }
};

}  // namespace

TEST(TADOCommand, ACursorKeepsItsConnectionOpenUntilItCloses) {
    Fixture f;
    TADOCommand command(f.connection, "select acc_mail from kom_acc where acc_cmid = ?");
    command.setParameters({std::int64_t{2}});
    EXPECT_TRUE(command.returnsRows());
    // Asking whether the statement returns rows leaves no connection open behind it.
    EXPECT_FALSE(f.connection.connected());
    {
        ForwardCursor rows = command.open();
        EXPECT_EQ(rows.columns(), std::vector<std::string>{"acc_mail"});
        std::vector<dbf::Value> mails;
        while (rows.next()) {
            // Nobody opened the connection by hand; the cursor holds it while rows are read.
            EXPECT_TRUE(f.connection.connected());
            mails.push_back(rows.values().at(0));
        }
        EXPECT_EQ(mails, (std::vector<dbf::Value>{std::string("b@x"), std::string("c@x")}));
        // Moved, it is still the one open result.
        ForwardCursor moved = std::move(rows);
        // The emptied cursor must not close the connection when the result has moved on. Only the
        // end of the block, where both are destroyed, does that.
        EXPECT_TRUE(f.connection.connected());
    }
    EXPECT_FALSE(f.connection.connected());
}

TEST(TADOCommand, RunsTheStatementAsWrittenAndClosesAfterwards) {
    Fixture f;
    // Markers of every form are bound by position, as SQLite numbers them.
    TADOCommand update(f.connection, "update kom_acc set acc_cmid = :n where acc_cmid = ?");
    // Values go by position: 5 to :n and 2 to the question mark. The two accounts with number 2
    // are changed, hence the result of 2.
    update.setParameters({std::int64_t{5}, std::int64_t{2}});
    EXPECT_FALSE(update.returnsRows());
    EXPECT_EQ(update.execute(), 2);
    EXPECT_FALSE(f.connection.connected());
    {
        // The command is a temporary that is gone after this statement, so the cursor has to work
        // without it.
        ForwardCursor rows = TADOCommand(f.connection,
                                         "select count(*) from kom_acc where "
                                         "acc_cmid = 5")
                                 .open();
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.values().at(0), dbf::Value(std::int64_t{2}));
    }
    // A failure is told in German and leaves the connection closed.
    TADOCommand wrong(f.connection, "select * from fehlt");
    EXPECT_NE(errorOf([&] { wrong.open(); }).find("fehlt"), std::string::npos);
    TADOCommand refused(f.connection, "attach 'x' as y");
    // The message names the refused word in capitals although the statement has it in small
    // letters.
    EXPECT_NE(errorOf([&] { refused.execute(); }).find("ATTACH"), std::string::npos);
    EXPECT_FALSE(f.connection.connected());
}
