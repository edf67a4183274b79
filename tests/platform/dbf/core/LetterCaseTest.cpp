#include "platform/dbf/core/LetterCase.h"

#include <gtest/gtest.h>

namespace kimset::dbf {
namespace {

// Names fold ASCII letters alone: the UTF-8 bytes of "Ä" (C3 84) stay, where
// Windows-1252's rule would turn C3 (Ã) into E3 (ã).
TEST(LetterCase, NamesFoldAsciiLettersAlone) {
    EXPECT_EQ(toLower("KOM_ACC.DBF"), "kom_acc.dbf");
    EXPECT_EQ(toUpper("acc_cmid"), "ACC_CMID");
    EXPECT_EQ(toLower("\xC3\x84RZTE"), "\xC3\x84rzte");
    EXPECT_TRUE(equalsIgnoringCase("Kom_Acc", "KOM_ACC"));
    EXPECT_FALSE(equalsIgnoringCase("\xC3\x84", "\xE3\x84"));
    EXPECT_FALSE(equalsIgnoringCase("abc", "abcd"));
}

// Every letter of Windows-1252 has its other case, both ways; what is no
// letter stays.
TEST(LetterCase, Windows1252LettersPairUp) {
    const struct {
        unsigned char upper, lower;
    } pairs[] = {{'A', 'a'},
                 {'Z', 'z'},
                 {0xC4, 0xE4} /* Ä ä */,
                 {0xD6, 0xF6} /* Ö ö */,
                 {0xDC, 0xFC} /* Ü ü */,
                 {0xC0, 0xE0},
                 {0xDE, 0xFE},
                 {0x8A, 0x9A} /* Š š */,
                 {0x8C, 0x9C} /* Œ œ */,
                 {0x8E, 0x9E} /* Ž ž */,
                 {0x9F, 0xFF} /* Ÿ ÿ */};
    for (const auto& p : pairs) {
        EXPECT_EQ(upperWindows1252(p.lower), p.upper) << int(p.lower);
        EXPECT_EQ(lowerWindows1252(p.upper), p.lower) << int(p.upper);
    }
    // 1, _, ×, ÷, ß (no upper case in Windows-1252), €
    const unsigned char others[] = {'1', '_', 0xD7, 0xF7, 0xDF, 0x80};
    for (const unsigned char same : others) {
        EXPECT_EQ(upperWindows1252(same), same) << int(same);
        EXPECT_EQ(lowerWindows1252(same), same) << int(same);
    }
}

}  // namespace
}  // namespace kimset::dbf
