#pragma once
#include <cstdint>

// The stored colours and sizes of the tool's own controls, shared by their Qt
// and Win32 forms.
namespace kimset::widgets::looks {

struct Rgb {
    std::uint8_t red, green, blue;
};

// A glow button's colours in one of its three states.
struct GlowLook {
    Rgb face, border, text;
};

// Normal: white face, #B3B0AD border, the default text colour (black).
inline constexpr GlowLook kGlowNormal{{0xFF, 0xFF, 0xFF}, {0xB3, 0xB0, 0xAD}, {0x00, 0x00, 0x00}};
// Under the mouse: #E3ECFA face, #4A78B0 border, #252423 text.
inline constexpr GlowLook kGlowHot{{0xE3, 0xEC, 0xFA}, {0x4A, 0x78, 0xB0}, {0x25, 0x24, 0x23}};
// Pressed: #4A78B0 face and border, #252423 text.
inline constexpr GlowLook kGlowDown{{0x4A, 0x78, 0xB0}, {0x4A, 0x78, 0xB0}, {0x25, 0x24, 0x23}};
inline constexpr int kGlowCornerRadius = 3;

// The directory field: its border, and its browse button's face in each state.
inline constexpr Rgb kDirectoryBorder{0xAB, 0xAB, 0xAB};
inline constexpr Rgb kBrowseNormal{0xFF, 0xFF, 0xFF};
inline constexpr Rgb kBrowseHot{0xD5, 0xE1, 0xF2};
inline constexpr Rgb kBrowseDown{0xA3, 0xBD, 0xE3};
inline constexpr int kBrowseButtonWidth = 18;
// The folder chooser's prompt, the field's own default text.
inline constexpr const char* kBrowsePrompt = "Select Directory";
// How far the folder chooser is raised when it would reach the work area's bottom.
inline constexpr int kChooserBottomLift = 224;

// A grid title under the mouse, as a themed grid shows it.
inline constexpr Rgb kGridHotTitle{0xD9, 0xEB, 0xF9};
// The record-indicator column's width.
inline constexpr int kGridIndicatorWidth = 12;
// A column is as wide as its widest text and this much room, but no wider than
// this many average characters of the grid's font (260 pixels at 96 dpi), so
// that it grows with the font.
inline constexpr int kGridColumnPadding = 8;
inline constexpr int kGridMaxColumnChars = 52;
// The width of a column whose widest text (its title included) is `contents`
// wide, in a font whose average character is `averageChar` wide.
constexpr int gridColumnWidth(int contents, int averageChar) {
    return contents + kGridColumnPadding < kGridMaxColumnChars * averageChar
               ? contents + kGridColumnPadding
               : kGridMaxColumnChars * averageChar;
}

}  // namespace kimset::widgets::looks
