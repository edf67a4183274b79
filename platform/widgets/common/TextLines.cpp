#include "platform/widgets/common/TextLines.h"

#include <algorithm>

namespace kimset::widgets::texts {

namespace {

bool startsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

enum class Break { AtSeparator, Anywhere };

// The longest start of `word` that fits in `room` and ends after a separator;
// `Anywhere`, failing that, as many whole characters as fit, and at least one.
std::size_t fittingStart(std::string_view word, int room, const TextWidth& widthOf, Break where) {
    std::size_t atSeparator = 0, atCharacter = 0;
    for (std::size_t end = 1; end <= word.size(); ++end) {
        if (end < word.size() && !startsCharacter(word[end])) continue;
        if (widthOf(word.substr(0, end)) > room) break;
        atCharacter = end;
        if (word[end - 1] == '\\' || word[end - 1] == '/') atSeparator = end;
    }
    if (atSeparator > 0 || where == Break::AtSeparator) return atSeparator;
    if (atCharacter > 0) return atCharacter;
    std::size_t first = 1;
    while (first < word.size() && !startsCharacter(word[first])) ++first;
    return first;
}

void breakParagraph(std::string_view paragraph, int width, const TextWidth& widthOf,
                    std::string& out) {
    std::string line;
    const auto endLine = [&] {
        out += line;
        out += '\n';
        line.clear();
    };
    std::size_t at = 0;
    while (at <= paragraph.size()) {
        const std::size_t space = paragraph.find(' ', at);
        std::string_view word = paragraph.substr(
            at, space == std::string_view::npos ? std::string_view::npos : space - at);
        at = space == std::string_view::npos ? paragraph.size() + 1 : space + 1;
        const std::string joined =
            line.empty() ? std::string(word) : line + " " + std::string(word);
        if (widthOf(joined) <= width) {
            line = joined;
            continue;
        }
        // Too wide: a word that fits a line of its own starts one.
        if (widthOf(word) <= width) {
            endLine();
            line = word;
            continue;
        }
        // A word wider than any line: as much of it as fits goes on this
        // line, the rest on lines of its own.
        if (!line.empty()) {
            const std::string before = line + " ";
            const std::size_t start =
                fittingStart(word, width - widthOf(before), widthOf, Break::AtSeparator);
            if (start > 0) {
                line = before + std::string(word.substr(0, start));
                word.remove_prefix(start);
            }
            endLine();
        }
        while (widthOf(word) > width) {
            const std::size_t start = fittingStart(word, width, widthOf, Break::Anywhere);
            if (start == word.size()) break;  // one character wider than a line
            line = word.substr(0, start);
            word.remove_prefix(start);
            endLine();
        }
        line = word;
    }
    out += line;
}

}  // namespace

std::string brokenIntoLines(std::string_view text, int width, const TextWidth& widthOf) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find('\n', at);
        breakParagraph(
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at),
            width, widthOf, out);
        if (end == std::string_view::npos) return out;
        out += '\n';
        at = end + 1;
    }
}

Caption captionIn(std::string_view text, int room, const TextWidth& widthOf) {
    Caption caption{brokenIntoLines(text, room, widthOf), 0, 0};
    const std::string_view lines = caption.text;
    for (std::size_t at = 0;;) {
        const std::size_t end = lines.find('\n', at);
        const std::string_view line =
            lines.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        caption.width = std::max(caption.width, widthOf(line));
        ++caption.lines;
        if (end == std::string_view::npos) return caption;
        at = end + 1;
    }
}

}  // namespace kimset::widgets::texts
