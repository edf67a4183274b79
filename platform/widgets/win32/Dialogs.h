#pragma once
#include <windows.h>

#include <string>

#include "platform/widgets/common/DialogSeam.h"

namespace kimset::widgets {

// The Win32 window's boxes are the system's, centred on the screen by the
// system, their buttons in the system's language; the chooser the system's
// own (file-system folders only, no button for new folders where the system
// allows leaving it out).
template <>
std::unique_ptr<DialogSeam<HWND, std::wstring, POINT>>
DialogSeam<HWND, std::wstring, POINT>::systemDialogs();

namespace win32 {
using Dialogs = DialogSeam<HWND, std::wstring, POINT>;
}  // namespace win32

}  // namespace kimset::widgets
