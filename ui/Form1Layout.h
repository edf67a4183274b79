#pragma once
#include <array>
#include <cmath>

// The stored definition of the main window Form1, shared by its Qt and its
// Win32 form: positions and sizes at 96 pixels per inch, font, captions.
namespace kimset::ui::form1 {

// The stored layout belongs to a window font 11 pixels high whose text is 13
// pixels tall, at 96 pixels per inch.
inline constexpr const char* kFontFamily = "Tahoma";
inline constexpr int kStoredFontPixels = 11;
inline constexpr int kStoredTextHeight = 13;
inline constexpr double kStoredDpi = 96.0;
inline constexpr int kClientWidth = 642;
inline constexpr int kClientHeight = 235;
inline constexpr const char* kCaption = "Form1";

struct Placement {
    const char* name;
    int left, top, width, height;
};

inline constexpr Placement kLabel1{"Label1", 16, 24, 163, 13};
inline constexpr Placement kVtarvo{"vtarvo", 190, 21, 323, 21};
inline constexpr Placement kAdvGlowButton1{"AdvGlowButton1", 528, 8, 100, 41};
inline constexpr Placement kDBGrid1{"DBGrid1", 16, 64, 497, 65};
inline constexpr Placement kLabel2{"Label2", 16, 143, 168, 13};
inline constexpr Placement kEdit1{"Edit1", 190, 140, 121, 21};
inline constexpr Placement kAdvGlowButton2{"AdvGlowButton2", 325, 135, 100, 33};
inline constexpr Placement kAdvGlowButton3{"AdvGlowButton3", 528, 184, 100, 41};

// Every control, in the order of the window's definition.
inline constexpr std::array<Placement, 8> kControls = {
    kLabel1, kVtarvo, kAdvGlowButton1, kDBGrid1, kLabel2, kEdit1, kAdvGlowButton2, kAdvGlowButton3};

// The room a caption has on its line: up to the left edge of the nearest
// control to its right that shares its first line, or the client area's edge.
constexpr int captionRoom(const Placement& label) {
    int right = kClientWidth;
    for (const Placement& other : kControls) {
        const bool beside = other.left > label.left && other.top < label.top + label.height &&
                            other.top + other.height > label.top;
        if (beside && other.left < right) right = other.left;
    }
    return right - label.left;
}
static_assert(captionRoom(kLabel1) == 174 && captionRoom(kLabel2) == 174);

// Captions and initial texts (UTF-8).
inline constexpr const char* kLabel1Text = "Verzeichnis tarvo\\connect w\u00e4hlen:";
inline constexpr const char* kLabel2Text = "Neue Nummer f\u00fcr KIM-Clientmodul:";
inline constexpr const char* kButton1Text = "Verbinden";
inline constexpr const char* kButton2Text = "Aktualisieren";
inline constexpr const char* kButton3Text = "Beenden";
inline constexpr const char* kEdit1Text = "1";

// The window font's pixel height on a screen of `dpi` pixels per inch.
inline int fontPixels(double dpi) {
    return static_cast<int>(std::lround(kStoredFontPixels * dpi / kStoredDpi));
}

// The factor the whole layout is scaled by: 1 when the font's text is 13
// pixels tall, its height over 13 otherwise.
inline double layoutScale(int textHeight) {
    return textHeight == kStoredTextHeight ? 1.0
                                           : static_cast<double>(textHeight) / kStoredTextHeight;
}

inline int scaled(int value, double scale) { return static_cast<int>(std::lround(value * scale)); }

}  // namespace kimset::ui::form1
