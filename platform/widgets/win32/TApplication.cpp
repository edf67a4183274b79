#include "platform/widgets/win32/TApplication.h"

#include <commctrl.h>
#include <objbase.h>

#include <exception>

#include "platform/widgets/common/ApplicationTexts.h"
#include "platform/widgets/win32/Dialogs.h"
#include "platform/widgets/win32/WideText.h"

namespace kimset::widgets::win32 {

TApplication::TApplication() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The folder chooser is a COM object of the shell.
    m_com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
}

TApplication::~TApplication() {
    if (m_com) CoUninitialize();
}

std::wstring TApplication::title() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return wideText(texts::titleFor(utf8Text(path), [](std::string_view text) {
        // The system's own case mapping, the one Windows' programs share.
        std::wstring wide = wideText(text);
        CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
        return utf8Text(wide);
    }));
}

int TApplication::exec(HWND mainWindow) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsWindow(mainWindow) && IsDialogMessageW(mainWindow, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

void TApplication::showException(const std::string& message) {
    HWND active = GetActiveWindow();
    Dialogs::instance().error(active, title(), wideText(texts::errorBoxText(message)));
}

void TApplication::run(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        showException(e.what());
    } catch (...) {
        showException(texts::kUnknownError);
    }
}

}  // namespace kimset::widgets::win32
