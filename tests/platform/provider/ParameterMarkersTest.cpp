// Parameter markers found as SQLite's tokenizer finds them, and each written "?".
#include <gtest/gtest.h>

#include "platform/provider/ConnectionString.h"
#include "platform/provider/ParameterMarkers.h"
#include "platform/provider/SqlSession.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"

using namespace kimset;
using kimset::provider::ParameterMarkers;

TEST(ParameterMarkers, AreFoundWhereSQLiteFindsThemAndNowhereElse) {
    struct Case {
        const char* sql;
        const char* positional;
        std::vector<std::string> markers;
    };
    const std::vector<Case> cases = {
        {"select acc_mail from kom_acc", "select acc_mail from kom_acc", {}},
        {"update kom_acc set acc_cmid = :cid -- :nein\r\nwhere acc_mail <> ':nein' and "
         "\"acc_mail\" <> ? and acc_id = :CID or acc_id = @id /* :nein */",
         "update kom_acc set acc_cmid = ? -- :nein\r\nwhere acc_mail <> ':nein' and "
         "\"acc_mail\" <> ? and acc_id = ? or acc_id = ? /* :nein */",
         {":cid", "?", ":CID", "@id"}},
        // Numbered, and the forms of Tcl's variables SQLite takes.
        {"select ?1, ?12a, $a, #b, :a::b, $a(x), @a$b",
         "select ?, ?a, ?, ?, ?, ?, ?",
         {"?1", "?12", "$a", "#b", ":a::b", "$a(x)", "@a$b"}},
        // Quotes doubled inside, brackets, backticks, a blob, names holding "$" or ":".
        {"select 'it''s :a', \"x\"\":b\", [:c], `:d`, x':e', a$b, é:f",
         "select 'it''s :a', \"x\"\":b\", [:c], `:d`, x':e', a$b, é?",
         {":f"}},
        // A comment to the end of the text, an unterminated one, a lone colon.
        {"select 1 -- :a", "select 1 -- :a", {}},
        {"select 1 /* :a", "select 1 /* :a", {}},
        {"select : , $", "select : , $", {}},
        {"select :ä", "select ?", {":ä"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const ParameterMarkers found(c.sql);
        EXPECT_EQ(found.positional(), c.positional);
        EXPECT_EQ(found.markers(), c.markers);
    }
}

// SQLite reads the statement written with "?" as it read the original: as
// many markers, each where it was.
TEST(ParameterMarkers, SQLiteAgreesWithThem) {
    test::TempDir dir;
    demo::createKomAcc(dir.path(), {{"a@x", 1}, {"b@x", 2}, {":c@x", 3}});
    provider::SqlSession session("Provider=VFPOLEDB.1;Data Source=" +
                                 provider::ConnectionString::quoteValue(dir.path().string()));
    const ParameterMarkers found(
        "select acc_mail from kom_acc where acc_cmid = :cid -- :nein\n"
        "or acc_mail = ':c@x' or acc_mail = @m /* :nein */ or acc_cmid = ?");
    ASSERT_EQ(found.markers().size(), 3u);
    auto rows =
        session.stream(found.positional(), {std::int64_t{1}, std::string("b@x"), std::int64_t{0}});
    std::vector<std::string> mails;
    while (rows.next()) mails.push_back(std::get<std::string>(rows.row()[0]));
    EXPECT_EQ(mails, (std::vector<std::string>{"a@x", "b@x", ":c@x"}));
}
