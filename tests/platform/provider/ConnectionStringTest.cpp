#include <gtest/gtest.h>

#include "platform/provider/ConnectionString.h"
#include "platform/provider/ProviderError.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"

using namespace kimset;
using kimset::provider::ConnectionString;
using kimset::provider::ProviderError;
using kimset::test::errorOf;
using kimset::test::TempDir;

namespace {

std::string connection(const std::filesystem::path& dir, const std::string& extra = "") {
    return "Provider=VFPOLEDB.1;Data Source=" + ConnectionString::quoteValue(dir.string()) +
           ";Mode=ReadWrite;Collating Sequence=MACHINE" + extra;
}

}  // namespace

TEST(ConnectionString, ParsesAsOleDbDoes) {
    struct Case {
        const char* text;
        const char* keyword;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"Provider=VFPOLEDB.1;Data Source=Y:\\Tarvo114\\Data;Mode=ReadWrite;", "data source",
         "Y:\\Tarvo114\\Data"},
        {"  provider = VFPOLEDB.1 ; DATA SOURCE = /srv/tarvo ", "Data Source", "/srv/tarvo"},
        {"Data Source=\"/a;b\";Mode=Read", "data source", "/a;b"},
        {"Data Source='it''s here';x=1", "data source", "it's here"},
        {"Data Source=\"say \"\"hi\"\"\"", "data source", "say \"hi\""},
        {"Data Source=\" padded \"", "data source", " padded "},
        {"Data Source=;Mode=ReadWrite", "data source", ""},
        {"Data Source=a\"b", "data source", "a\"b"},
        {"Data Source=first;Data Source=second", "data source", "second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ConnectionString(c.text).value(c.keyword), std::string(c.value));
    }
    EXPECT_EQ(ConnectionString("Mode=Read").value("Data Source"), std::nullopt);
    EXPECT_THROW(ConnectionString("Data Source=\"open"), ProviderError);
    EXPECT_THROW(ConnectionString("Data Source=\"a\"b"), ProviderError);
    EXPECT_THROW(ConnectionString("novalue;Mode=Read"), ProviderError);
}

TEST(ConnectionString, QuotedValuesParseBack) {
    for (const std::string value : {"/srv/tarvo", "", "/a;b", "it's", "say \"hi\"", "both ' and \"",
                                    "/Praxis Müller/daten; Mode=Read"}) {
        SCOPED_TRACE(value);
        const std::string text =
            "Data Source=" + ConnectionString::quoteValue(value) + ";Mode=ReadWrite";
        const ConnectionString parsed(text);
        EXPECT_EQ(parsed.value("Data Source"), value);
        EXPECT_EQ(parsed.value("Mode"), "ReadWrite");
    }
    // Only ";" and quotes need quotes; blanks at either end stay and are trimmed.
    EXPECT_EQ(ConnectionString::quoteValue("/srv/tarvo\\x\\"), "/srv/tarvo\\x\\");
    EXPECT_EQ(ConnectionString::quoteValue(" /srv/tarvo "), " /srv/tarvo ");
    EXPECT_EQ(ConnectionString::quoteValue(" /a;b "), " \"/a;b\" ");
    EXPECT_EQ(ConnectionString("Data Source= \"/a;b\" ;Mode=Read").value("Data Source"), "/a;b");
    EXPECT_EQ(ConnectionString("Data Source= /srv/tarvo \t;Mode=Read").value("Data Source"),
              "/srv/tarvo");
}

TEST(ConnectionString, NamesADataSourceOrSaysWhyNot) {
    TempDir dir;
    demo::createKomAcc(dir.path(), demo::sampleAccounts(2));
    const auto file = dir / "kom_acc.dbf";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Provider=SQLOLEDB;Data Source=" + dir.path().string(),
         "Provider „SQLOLEDB“ ist nicht bekannt"},
        {"Data Source=" + dir.path().string(), "Provider „“"},
        {"Provider=VFPOLEDB.1;Data Source=;Mode=ReadWrite", "kein Datenverzeichnis"},
        {"Provider=VFPOLEDB.1;Mode=ReadWrite", "kein Datenverzeichnis"},
        {connection(dir / "fehlt"), "„" + (dir / "fehlt").string() + "“ wurde nicht gefunden"},
        {connection(file), "„" + file.string() + "“ ist kein Verzeichnis"},
        {connection(dir.path(), ";Collating Sequence=GENERAL"), "Sortierfolge „GENERAL“"},
        {connection(dir.path(), ";Mode=Sometimes"), "Zugriffsmodus"},
        {connection(dir.path(), ";Deleted=vielleicht"), "Deleted"},
        {"Provider=VFPOLEDB.1;Data Source=Y:\\Tarvo114\\Data;Mode=ReadWrite;Collating "
         "Sequence=MACHINE;",
         "„Y:\\Tarvo114\\Data“ wurde nicht gefunden"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const std::string message = errorOf([&] { ConnectionString(text).dataSource(); });
        EXPECT_NE(message.find(expected), std::string::npos) << message;
    }
    // Provider names are compared without regard to case, "VFPOLEDB" included;
    // what the other keywords say is what the tables are opened with.
    const auto plain =
        ConnectionString("provider=vfpoledb;data source=" + dir.path().string()).dataSource();
    EXPECT_EQ(plain.directory, dir.path());
    EXPECT_FALSE(plain.readOnly);
    EXPECT_TRUE(plain.hideDeleted);
    const auto reading =
        ConnectionString(connection(dir.path(), ";Mode=Read;Deleted=No")).dataSource();
    EXPECT_TRUE(reading.readOnly);
    EXPECT_FALSE(reading.hideDeleted);
}
