#include <gtest/gtest.h>

#include "provider/ConnectionString.h"
#include "provider/ProviderError.h"

using kimset::provider::ConnectionString;
using kimset::provider::ProviderError;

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
