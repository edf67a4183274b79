#pragma once
#include <functional>
#include <string>
#include <string_view>

// Texts laid out in lines of a given width, the same whatever draws them.
namespace kimset::widgets::texts {

// The width of a piece of UTF-8 text in the font it is drawn in.
using TextWidth = std::function<int(std::string_view)>;

// `text` (UTF-8) with line ends put in so that no line is wider than `width`:
// lines break at spaces; a word too wide for a line, such as a long path,
// breaks after a "\" or "/", where one fits, and otherwise between two
// characters. The text's own line ends stay; nothing else changes.
std::string brokenIntoLines(std::string_view text, int width, const TextWidth& widthOf);

// A caption laid out in the room it has: broken into lines (as above) where
// it is wider, as wide as its widest line, so that it is never cut and never
// reaches under the control beside it, whatever the font.
struct Caption {
    std::string text;
    int width = 0;
    int lines = 1;
};
Caption captionIn(std::string_view text, int room, const TextWidth& widthOf);

// How wide a box's lines of text may be on a work area `workAreaWidth` wide:
// half of it, so that no box reaches past it, whatever its icon and margins.
inline int boxLineWidth(int workAreaWidth) { return workAreaWidth / 2; }

}  // namespace kimset::widgets::texts
