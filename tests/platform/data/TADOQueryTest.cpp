// The data-access components: statement text, parameters, on-demand
// connection, and editing rows of a result.
#include <gtest/gtest.h>

#include "platform/data/TADOCommand.h"
#include "platform/data/TADOConnection.h"
#include "platform/data/TADOQuery.h"
#include "platform/data/TDataSource.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/table/Table.h"
#include "platform/provider/ConnectionString.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"

using namespace kimset;
using namespace kimset::data;
using kimset::test::errorOf;
using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

std::string connection(const std::filesystem::path& dir) {
    return "Provider=VFPOLEDB.1;Data Source=" +
           provider::ConnectionString::quoteValue(dir.string()) +
           ";Mode=ReadWrite;Collating Sequence=MACHINE";
}

struct Fixture {
    TempDir dir;
    TADOConnection vais;
    TADOQuery q1ais{&vais};
    explicit Fixture(const std::vector<demo::Account>& accounts) {
        demo::createKomAcc(dir.path(), accounts);
        vais.setConnectionString(connection(dir.path()));
    }
    std::vector<std::string> mails() {
        std::vector<std::string> out;
        TADOConnection reader;
        reader.setConnectionString(connection(dir.path()));
        auto rows = TADOCommand(reader, "select acc_mail from kom_acc").open();
        while (rows.next()) out.push_back(std::get<std::string>(rows.values()[0]));
        return out;
    }
};

}  // namespace

TEST(TADOQuery, StatementLinesAndNamedParameters) {
    Fixture f(demo::sampleAccounts(2));
    TADOQuery& q = f.q1ais;
    q.setSql(
        "update kom_acc\nset acc_cmid = :cid where acc_mail <> ':no' and acc_cmid <> :CID "
        "-- :kommentar");
    EXPECT_EQ(q.sql(), (std::vector<std::string>{"update kom_acc",
                                                 "set acc_cmid = :cid where acc_mail <> ':no' and "
                                                 "acc_cmid <> :CID -- :kommentar"}));
    EXPECT_EQ(q.sqlText(),
              "update kom_acc\r\nset acc_cmid = :cid where acc_mail <> ':no' and acc_cmid <> "
              ":CID -- :kommentar\r\n");
    // Found as SQLite reads the statement: not in strings, not in comments,
    // one parameter per name whatever its letter case.
    ASSERT_EQ(q.parameters().count(), 1u);
    EXPECT_EQ(q.parameters().paramByName("CID").name(), "cid");
    EXPECT_NE(q.parameters().findParam("Cid"), nullptr);
    EXPECT_EQ(q.parameters().findParam("no"), nullptr);
    EXPECT_EQ(q.parameters().findParam("kommentar"), nullptr);
    EXPECT_THROW(q.parameters().paramByName("other"), std::exception);
    q.parameters().paramByName("cid").setValue(std::int64_t{5});
    EXPECT_EQ(q.parameters().markerValues(),
              (std::vector<dbf::Value>{std::int64_t{5}, std::int64_t{5}}));
    EXPECT_EQ(q.execSql(), 2);
    // A statement the provider could not describe takes its parameters by
    // name; what is wrong with it is told when it runs.
    TADOQuery alone;
    alone.setSql("update kom_acc set acc_cmid = :cid");
    EXPECT_NO_THROW(alone.parameters().paramByName("cid").setValue(std::int64_t{1}));
    EXPECT_NE(errorOf([&] { alone.execSql(); }).find("keine Verbindung"), std::string::npos);
}

TEST(TADOQuery, ConnectionIsOpenOnlyWhileAResultIs) {
    Fixture f(demo::sampleAccounts(2));
    EXPECT_FALSE(f.vais.connected());
    f.q1ais.setSql("select acc_mail, acc_cmid from kom_acc");
    EXPECT_FALSE(f.vais.connected());  // nothing keeps it open
    f.q1ais.open();
    EXPECT_TRUE(f.vais.connected());
    EXPECT_EQ(f.q1ais.recordCount(), 2);
    EXPECT_EQ(f.q1ais.fieldName(1), "acc_cmid");
    f.q1ais.close();
    EXPECT_FALSE(f.vais.connected());
    f.q1ais.setSql("update kom_acc set acc_cmid = :cid");
    f.q1ais.parameters().paramByName("cid").setValue(std::int64_t{3});
    EXPECT_EQ(f.q1ais.execSql(), 2);
    EXPECT_FALSE(f.vais.connected());
    // Closing the connection closes its result sets.
    f.q1ais.setSql("select acc_mail from kom_acc");
    f.q1ais.open();
    f.vais.setConnected(false);
    EXPECT_FALSE(f.q1ais.active());

    // A statement on a missing directory: ignored when assigned, reported by Open.
    f.vais.setConnectionString(connection(f.dir / "fehlt"));
    EXPECT_NO_THROW(f.q1ais.setSql("select acc_mail from kom_acc"));
    EXPECT_THROW(f.q1ais.open(), std::exception);
    EXPECT_FALSE(f.q1ais.active());
    EXPECT_FALSE(f.vais.connected());
}

// The rows are kept as SQLite hands them out, each kind of value as it is;
// text is also read without a copy, and only text.
TEST(TADOQuery, EveryKindOfValueIsKeptAsTheStatementGaveIt) {
    Fixture f({{"a@kim", 4}});
    f.q1ais.setSql(
        "select null, 7, -0.5, '', 'Grüße' || char(0) || 'x', x'00ff', zeroblob(0), acc_mail "
        "from kom_acc");
    f.q1ais.open();
    ASSERT_EQ(f.q1ais.recordCount(), 1);
    const std::vector<dbf::Value> expected = {dbf::Null{},
                                              std::int64_t{7},
                                              -0.5,
                                              std::string(),
                                              std::string("Grüße\0x", 9),
                                              dbf::Bytes{0, 0xff},
                                              dbf::Bytes{},
                                              std::string("a@kim")};
    ASSERT_EQ(f.q1ais.fieldCount(), static_cast<int>(expected.size()));
    for (int c = 0; c < f.q1ais.fieldCount(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(f.q1ais.value(0, c), expected[static_cast<std::size_t>(c)]);
        const auto* text = std::get_if<std::string>(&expected[static_cast<std::size_t>(c)]);
        EXPECT_EQ(f.q1ais.text(0, c), text ? std::optional<std::string_view>(*text) : std::nullopt);
    }
}

TEST(TADOQuery, EditsGoToTheirOwnRecordEvenAmongEqualRows) {
    Fixture f({{"gleich@x", 1}, {"gleich@x", 1}, {"anders@x", 2}});
    f.q1ais.setSql("select acc_mail, acc_cmid from kom_acc");
    f.q1ais.open();
    ASSERT_TRUE(f.q1ais.canModify());
    f.q1ais.setCurrent(1);
    f.q1ais.setFieldValue(0, std::string("zweiter@x"));
    EXPECT_EQ(f.q1ais.state(), TADOQuery::State::Edit);
    f.q1ais.post();
    EXPECT_EQ(f.mails(), (std::vector<std::string>{"gleich@x", "zweiter@x", "anders@x"}));

    f.q1ais.append();
    f.q1ais.setFieldValue(0, std::string("neu@x"));
    f.q1ais.setFieldValue(1, std::int64_t{7});
    f.q1ais.post();
    EXPECT_EQ(f.q1ais.recordCount(), 4);
    EXPECT_EQ(f.mails().back(), "neu@x");

    f.q1ais.setCurrent(0);
    f.q1ais.deleteCurrent();
    EXPECT_EQ(f.q1ais.recordCount(), 3);
    EXPECT_EQ(f.mails(), (std::vector<std::string>{"zweiter@x", "anders@x", "neu@x"}));
}

TEST(TADOQuery, AnInsertedRowLeftUnchangedIsDropped) {
    Fixture f(demo::sampleAccounts(2));
    f.q1ais.setSql("select acc_mail, acc_cmid from kom_acc");
    f.q1ais.open();
    TDataSource source(&f.q1ais);
    std::vector<DataSetEvent> events;
    source.addListener([&](DataSetEvent e, int) { events.push_back(e); });
    f.q1ais.insert();
    EXPECT_EQ(f.q1ais.recordCount(), 3);
    f.q1ais.setCurrent(2);
    EXPECT_EQ(f.q1ais.recordCount(), 2);
    EXPECT_EQ(f.q1ais.current(), 1);
    EXPECT_EQ(f.mails().size(), 2u);
    EXPECT_NE(std::find(events.begin(), events.end(), DataSetEvent::RowInserted), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), DataSetEvent::RowRemoved), events.end());
}

TEST(TADOQuery, ARecordChangedOnDiskIsNotOverwritten) {
    Fixture f(demo::sampleAccounts(2));
    f.q1ais.setSql("select acc_mail, acc_cmid from kom_acc");
    f.q1ais.open();
    {
        // Another program changes record 1 after it was read.
        dbf::Table t(f.dir / "kom_acc.dbf", dbf::Table::Access::ReadWrite);
        dbf::TableChange c(t);
        c.setValue(1, *t.findField("ACC_CMID"), std::int64_t{99});
        c.commit();
    }
    const auto before = readFile(f.dir / "kom_acc.dbf");
    f.q1ais.setFieldValue(0, std::string("meins@x"));
    try {
        f.q1ais.post();
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("inzwischen"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(f.dir / "kom_acc.dbf"), before);
    // The view shows what the table holds now.
    EXPECT_EQ(f.q1ais.state(), TADOQuery::State::Browse);
    EXPECT_EQ(f.q1ais.value(0, 1), dbf::Value(std::int64_t{99}));
    EXPECT_EQ(f.q1ais.value(0, 0), dbf::Value(std::string("praxis@praxis-beispiel.kim.telematik")));
    // With the row read again, the edit can be made.
    f.q1ais.setFieldValue(0, std::string("meins@x"));
    EXPECT_NO_THROW(f.q1ais.post());
    EXPECT_EQ(f.mails().front(), "meins@x");
    // Nor is a record deleted that changed since it was read.
    {
        dbf::Table t(f.dir / "kom_acc.dbf", dbf::Table::Access::ReadWrite);
        dbf::TableChange c(t);
        c.setValue(2, *t.findField("ACC_MAIL"), std::string("anders@x"));
        c.commit();
    }
    f.q1ais.setCurrent(1);
    const auto unchanged = readFile(f.dir / "kom_acc.dbf");
    EXPECT_THROW(f.q1ais.deleteCurrent(), std::exception);
    EXPECT_EQ(readFile(f.dir / "kom_acc.dbf"), unchanged);
    EXPECT_EQ(f.q1ais.value(1, 0), dbf::Value(std::string("anders@x")));
}
