#pragma once
#include <windows.h>

#include <optional>
#include <string>

namespace kimset::widgets::win32 {

// The system's modal boxes and folder chooser. Boxes are centred on the
// screen by the system; their buttons speak the system's language.
class Dialogs {
  public:
    // A box with a text, no icon and one button "OK".
    static void information(HWND parent, const std::wstring& title, const std::wstring& text);
    // A box with an error icon and one button "OK".
    static void error(HWND parent, const std::wstring& title, const std::wstring& text);
    // A question with the buttons "OK" and "Abbrechen"; true for OK.
    static bool confirm(HWND parent, const std::wstring& title, const std::wstring& text);
    // The system's folder chooser (file-system folders only, no button for
    // new folders where the system allows leaving it out) opening in `start`,
    // with its top-left corner at `topLeft` (screen coordinates) and moved by
    // the work area's rules; nullopt when cancelled.
    static std::optional<std::wstring> chooseDirectory(HWND parent, const std::wstring& prompt,
                                                       const std::wstring& start, POINT topLeft);
};

}  // namespace kimset::widgets::win32
