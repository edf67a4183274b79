#include "platform/widgets/win32/TAdvDirectoryEdit.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>

#include "platform/widgets/win32/Dialogs.h"
#include "platform/widgets/win32/WideText.h"

namespace kimset::widgets::win32 {

namespace {
COLORREF colour(looks::Rgb c) { return RGB(c.red, c.green, c.blue); }
}  // namespace

TAdvDirectoryEdit::TAdvDirectoryEdit(HWND parent) {
    create(registerClass(L"KimSetDirectoryEdit", static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))),
           WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, parent);
    m_edit = CreateWindowExW(0, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                             0, 0, 0, 0, m_handle, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowSubclass(m_edit, editProc, 1, reinterpret_cast<DWORD_PTR>(this));
    m_button = std::make_unique<BrowseButton>(m_handle);
    m_button->OnClick = [this] { browse(); };
}

void TAdvDirectoryEdit::setBounds(int left, int top, int width, int height) {
    Control::setBounds(left, top, width, height);
    arrange();
}

void TAdvDirectoryEdit::setFont(HFONT font) {
    m_font = font;
    SendMessageW(m_edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    arrange();
}

void TAdvDirectoryEdit::setScale(double scale) {
    m_scale = scale;
    m_button->setScale(scale);
    arrange();
}

std::wstring TAdvDirectoryEdit::text() const {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(m_edit)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(m_edit, text.data(), static_cast<int>(text.size()))));
    return text;
}

void TAdvDirectoryEdit::setText(const std::wstring& text) { SetWindowTextW(m_edit, text.c_str()); }

void TAdvDirectoryEdit::arrange() {
    RECT area;
    GetClientRect(m_handle, &area);
    // Inside the one-pixel border: the text, vertically centred, then the button.
    const int button = static_cast<int>(std::lround(kButtonWidth * m_scale));
    int textHeight = area.bottom - 2;
    if (HDC dc = GetDC(m_edit)) {
        HGDIOBJ old = m_font ? SelectObject(dc, m_font) : nullptr;
        TEXTMETRICW metrics;
        if (GetTextMetricsW(dc, &metrics)) textHeight = metrics.tmHeight;
        if (old) SelectObject(dc, old);
        ReleaseDC(m_edit, dc);
    }
    const int width = area.right, height = area.bottom;
    const int inset = static_cast<int>(std::lround(2 * m_scale));
    const int top = std::max(1, (height - textHeight) / 2);
    MoveWindow(m_edit, 1 + inset, top, std::max(0, width - 2 - inset - button), textHeight, TRUE);
    m_button->setBounds(width - button - 1, 1, button, std::max(0, height - 2));
    InvalidateRect(m_handle, nullptr, TRUE);
}

void TAdvDirectoryEdit::browse() {
    std::wstring start = text();
    if (start.empty()) {
        start.resize(GetCurrentDirectoryW(0, nullptr));
        start.resize(GetCurrentDirectoryW(static_cast<DWORD>(start.size()), start.data()));
    }
    RECT frame;
    GetWindowRect(m_handle, &frame);
    const auto chosen = Dialogs::instance().chooseDirectory(GetAncestor(m_handle, GA_ROOT),
                                                            wideText(looks::kBrowsePrompt), start,
                                                            POINT{frame.left, frame.bottom});
    if (chosen && *chosen != text()) setText(*chosen);
}

LRESULT TAdvDirectoryEdit::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_handle, &ps);
            RECT area;
            GetClientRect(m_handle, &area);
            HBRUSH border = CreateSolidBrush(colour(looks::kDirectoryBorder));
            FrameRect(dc, &area, border);
            DeleteObject(border);
            EndPaint(m_handle, &ps);
            return 0;
        }
        case WM_SETFOCUS:
            SetFocus(m_edit);
            return 0;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            // The window's colours, also while focused.
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
            SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        default:
            return Control::handleMessage(message, wParam, lParam);
    }
}

LRESULT CALLBACK TAdvDirectoryEdit::editProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam, UINT_PTR, DWORD_PTR self) {
    if (message == WM_KEYDOWN && wParam == VK_F4 && GetKeyState(VK_CONTROL) >= 0 &&
        GetKeyState(VK_MENU) >= 0 && GetKeyState(VK_SHIFT) >= 0) {
        reinterpret_cast<TAdvDirectoryEdit*>(self)->browse();
        return 0;
    }
    if (message == WM_NCDESTROY) RemoveWindowSubclass(window, editProc, 1);
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace kimset::widgets::win32
