// Text conversion: ASCII passes through unchanged, as the system's conversion
// itself passes it in every code page a table can name, other text still goes
// through it, and the DOS pages the systems lack are read by our own tables.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/text/CodePage.h"

using namespace kimset::dbf;

namespace {

std::string allAscii() {
    std::string s;
    for (int c = 0; c < 0x80; ++c) s += static_cast<char>(c);
    return s;
}

}  // namespace

TEST(CodePage, AsciiIsKeptAsIsInEveryPageTheWaySystemKeepsIt) {
    const std::string ascii = allAscii();
    const std::string replacement = "\xEF\xBF\xBD";
    std::set<std::string> seen, lacking;
    int checked = 0;
    for (int mark = 0; mark < 256; ++mark) {
        const std::string name = CodePage::nameOf(static_cast<std::uint8_t>(mark));
        if (!seen.insert(name).second) continue;
        std::unique_ptr<CodePage> page;
        try {
            page = std::make_unique<CodePage>(static_cast<std::uint8_t>(mark));
        } catch (const DbfError&) {
            lacking.insert(name);  // a page this system lacks
            continue;
        }
        ++checked;
        SCOPED_TRACE(name);
        EXPECT_EQ(page->toUtf8(ascii), ascii);
        EXPECT_EQ(page->fromUtf8(ascii), ascii);
        // A byte above ASCII sends the whole text through iconv, which
        // must give the same ASCII: then the shortcut changes nothing.
        for (int high = 0x80; high < 0x100; ++high) {
            const std::string byte(1, static_cast<char>(high));
            const std::string decoded = page->toUtf8(byte);
            if (decoded == replacement) continue;  // a lead byte alone
            EXPECT_EQ(page->toUtf8(ascii + byte), ascii + decoded);
            EXPECT_EQ(page->fromUtf8(ascii + decoded), ascii + byte);
            break;
        }
    }
    // Of the 26 pages a table can name, Linux's iconv lacks only Mac Greek
    // (Mazovia and Kamenický are our own); a check of none would prove nothing.
    EXPECT_GE(checked, 25) << "pages the system lacks: " << ::testing::PrintToString(lacking);
}

TEST(CodePage, TextOutsideTheAsciiRangeIsStillConverted) {
    const CodePage ansi(0x03);
    EXPECT_EQ(ansi.toUtf8("M\xFC"
                          "ller"),
              "Müller");
    EXPECT_EQ(ansi.fromUtf8("Müller"),
              "M\xFC"
              "ller");
    EXPECT_EQ(ansi.toUtf8("\x81"), "\xEF\xBF\xBD");         // undefined in CP1252
    EXPECT_THROW(ansi.fromUtf8("\xE2\x82\xBD"), DbfError);  // the rouble sign
}

// The DOS pages for Polish and Czech that neither iconv nor Windows knows:
// words spelled out byte by byte from the pages' published layouts, and every
// byte read and written back unchanged.
TEST(CodePage, MazoviaAndKamenickyAreReadAndWrittenByOurOwnTables) {
    struct Case {
        std::uint8_t mark;
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {0x69, "CP620", "Za\xA7\xA2\x92\x8D g\x91\x9El\x86 ja\xA6\xA4", "Zażółć gęślą jaźń"},
        {0x68, "CP895", "P\xA9\xA1li\xA8 \x91lu\x9Fou\x87k\x98 k\x96\xA4", "Příliš žluťoučký kůň"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CodePage page(c.mark);
        EXPECT_EQ(page.name(), c.name);
        EXPECT_EQ(page.toUtf8(c.bytes), c.text);
        EXPECT_EQ(page.fromUtf8(c.text), c.bytes);
        EXPECT_EQ(page.toUtf8("\xC4\xB3\xDB"), "─│█");  // line graphics as in code page 437
        for (int b = 0x80; b < 0x100; ++b) {
            const std::string byte(1, static_cast<char>(b));
            EXPECT_EQ(page.fromUtf8(page.toUtf8(byte)), byte) << b;
        }
        EXPECT_THROW(page.fromUtf8("€"), DbfError);
        EXPECT_THROW(page.fromUtf8("\xC3"), DbfError);  // no UTF-8
    }
}
