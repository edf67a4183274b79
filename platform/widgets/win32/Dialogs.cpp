#include "platform/widgets/win32/Dialogs.h"

#include <shobjidl.h>

#include "platform/widgets/common/TextLines.h"
#include "platform/widgets/win32/DialogPlacement.h"
#include "platform/widgets/win32/Edges.h"
#include "platform/widgets/win32/WideText.h"

namespace kimset::widgets::win32 {

namespace {

// The text in lines that keep the box inside the screen's work area
// (TextLines.h), measured in the font the system draws its boxes in: the
// system breaks lines at spaces only, and a long path has none.
std::wstring fittedText(HWND parent, const std::wstring& text) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(parent, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const UINT dpi = parent ? GetDpiForWindow(parent) : GetDpiForSystem();
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    const auto widthOf = [dc](std::string_view piece) {
        const std::wstring wide = wideText(piece);
        SIZE size{};
        GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        return static_cast<int>(size.cx);
    };
    const std::string lines = texts::brokenIntoLines(
        utf8Text(text), texts::boxLineWidth(monitor.rcWork.right - monitor.rcWork.left), widthOf);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    return wideText(lines);
}

// The system centres its boxes on the screen's work area itself.
int showBox(HWND parent, const std::wstring& title, const std::wstring& text, UINT style) {
    return MessageBoxW(parent, fittedText(parent, text).c_str(), title.c_str(),
                       style | MB_TASKMODAL);
}

// Lets go of a COM interface when it leaves its scope.
template <class T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
};

class SystemDialogs final : public Dialogs {
  public:
    void information(HWND parent, const std::wstring& title, const std::wstring& text) override {
        showBox(parent, title, text, MB_OK);
    }
    void error(HWND parent, const std::wstring& title, const std::wstring& text) override {
        showBox(parent, title, text, MB_OK | MB_ICONERROR);
    }
    bool confirm(HWND parent, const std::wstring& title, const std::wstring& text) override {
        return showBox(parent, title, text, MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1) == IDOK;
    }
    std::optional<std::wstring> chooseDirectory(HWND parent, const std::wstring& prompt,
                                                const std::wstring& start,
                                                const POINT& topLeft) override;
};

std::optional<std::wstring> SystemDialogs::chooseDirectory(HWND parent, const std::wstring& prompt,
                                                           const std::wstring& start,
                                                           const POINT& topLeft) {
    ComPtr<IFileDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileDialog, reinterpret_cast<void**>(&dialog.p))))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                       FOS_NOCHANGEDIR);
    dialog->SetTitle(prompt.c_str());
    ComPtr<IShellItem> folder;
    if (!start.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&folder.p))))
        dialog->SetFolder(folder.p);
    DialogPlacement placement([topLeft](SIZE size, const RECT& area) {
        const placement::Point at =
            placement::chooserTopLeft({topLeft.x, topLeft.y}, {size.cx, size.cy}, edges(area));
        return POINT{at.x, at.y};
    });
    if (dialog->Show(parent) != S_OK) return std::nullopt;
    ComPtr<IShellItem> chosen;
    if (FAILED(dialog->GetResult(&chosen.p))) return std::nullopt;
    PWSTR path = nullptr;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
    std::wstring result(path);
    CoTaskMemFree(path);
    return result;
}

}  // namespace

}  // namespace kimset::widgets::win32

namespace kimset::widgets {

template <>
std::unique_ptr<win32::Dialogs> win32::Dialogs::systemDialogs() {
    return std::make_unique<win32::SystemDialogs>();
}

}  // namespace kimset::widgets
