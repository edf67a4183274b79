// Text conversion: ASCII passes through unchanged, as iconv itself passes it
// in every code page a table can name, and other text still goes through iconv.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dbf/DbfError.h"
#include "dbf/text/CodePage.h"

using namespace kimset::dbf;

namespace {

std::string allAscii() {
    std::string s;
    for (int c = 0; c < 0x80; ++c) s += static_cast<char>(c);
    return s;
}

}  // namespace

TEST(CodePage, AsciiIsKeptAsIsInEveryPageTheWayIconvKeepsIt) {
    const std::string ascii = allAscii();
    const std::string replacement = "\xEF\xBF\xBD";
    std::set<std::string> seen;
    for (int mark = 0; mark < 256; ++mark) {
        const std::string name = CodePage::iconvName(static_cast<std::uint8_t>(mark));
        if (!seen.insert(name).second) continue;
        std::unique_ptr<CodePage> page;
        try {
            page = std::make_unique<CodePage>(static_cast<std::uint8_t>(mark));
        } catch (const DbfError&) {
            continue;  // a page this system's iconv lacks
        }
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
