// A box's text broken into lines that fit, long paths where they may break.
#include <gtest/gtest.h>

#include "platform/widgets/common/TextLines.h"

using kimset::widgets::texts::brokenIntoLines;

namespace {

// Every character one unit wide.
int characters(std::string_view text) {
    int count = 0;
    for (char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
}

}  // namespace

TEST(TextLines, LinesBreakAtSpacesAndLongPathsAfterTheirSeparators) {
    struct Case {
        std::string text;
        int width;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"kurz", 10, "kurz"},
        {"", 10, ""},
        {"eins zwei drei", 9, "eins zwei\ndrei"},
        // Own line ends stay.
        {"a\nb c", 3, "a\nb c"},
        // A path wider than a line: after a "\" where one fits; what fits
        // beside the words before it stays with them.
        {"Datei C:\\ab\\cd\\ef.dbf fehlt", 8, "Datei\nC:\\ab\\\ncd\\\nef.dbf\nfehlt"},
        {"Die Datei C:\\ab\\cd\\ef.dbf fehlt", 14, "Die Datei C:\\\nab\\cd\\ef.dbf\nfehlt"},
        {"//srv/tarvo/daten", 8, "//srv/\ntarvo/\ndaten"},
        // No separator: between any two characters, whole characters only.
        {"abcdefghij", 4, "abcd\nefgh\nij"},
        {"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4", 4, "\u00e4\u00e4\u00e4\u00e4\n\u00e4\u00e4"},
        // Narrower than one character: one a line.
        {"abc", 0, "a\nb\nc"},
    };
    for (const auto& [text, width, lines] : cases)
        EXPECT_EQ(brokenIntoLines(text, width, characters), lines) << text << " at " << width;
}

TEST(TextLines, NoLineOfALongMessageIsWiderThanAsked) {
    std::string path = "\\\\server\\tarvo";
    while (path.size() < 400) path += "\\Verzeichnis der Praxis M\u00fcller";
    const std::string message =
        "Das Datenverzeichnis \u201e" + path + "\u201c wurde nicht gefunden.";
    for (int width : {20, 57, 120}) {
        const std::string lines = brokenIntoLines(message, width, characters);
        std::string joined;
        std::size_t at = 0;
        for (std::size_t end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
            EXPECT_LE(characters(std::string_view(lines).substr(at, end - at)), width);
            joined += lines.substr(at, end - at);
        }
        joined += lines.substr(at);
        EXPECT_LE(characters(std::string_view(lines).substr(at)), width);
        // Only line ends were put in, in place of a space or between two characters.
        std::string withoutSpaces;
        for (char c : message)
            if (c != ' ') withoutSpaces += c;
        std::string joinedWithoutSpaces;
        for (char c : joined)
            if (c != ' ') joinedWithoutSpaces += c;
        EXPECT_EQ(joinedWithoutSpaces, withoutSpaces);
    }
}

TEST(TextLines, ACaptionIsAsWideAsItsWidestLineInTheRoomItHas) {
    using kimset::widgets::texts::captionIn;
    const auto fits = captionIn("Neue Nummer", 11, characters);
    EXPECT_EQ(fits.text, "Neue Nummer");
    EXPECT_EQ(fits.width, 11);
    EXPECT_EQ(fits.lines, 1);
    const auto broken = captionIn("Neue Nummer f\u00fcr KIM-Clientmodul:", 16, characters);
    EXPECT_EQ(broken.text, "Neue Nummer f\u00fcr\nKIM-Clientmodul:");
    EXPECT_EQ(broken.width, 16);
    EXPECT_EQ(broken.lines, 2);
}
