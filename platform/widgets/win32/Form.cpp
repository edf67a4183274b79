#include "platform/widgets/win32/Form.h"

#include "platform/widgets/win32/Edges.h"

namespace kimset::widgets::win32 {

void Form::createForm(const wchar_t* className, const std::wstring& caption) {
    create(registerClass(className, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), kStyle,
           kExStyle, nullptr, caption.c_str());
}

void Form::close() { SendMessageW(m_handle, WM_CLOSE, 0, 0); }

void Form::setIcon(int resource) {
    if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource))) {
        SendMessageW(m_handle, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(m_handle, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
}

void Form::centreOnScreen() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(m_handle, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT frame;
    GetWindowRect(m_handle, &frame);
    const placement::Point at =
        placement::centred({frame.right - frame.left, frame.bottom - frame.top},
                           edges(monitor.rcMonitor), edges(monitor.rcWork));
    SetWindowPos(m_handle, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::setClientSize(int width, int height, UINT dpi) {
    RECT frame{0, 0, width, height};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, dpi);
    SetWindowPos(m_handle, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT Form::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CTLCOLORSTATIC: {
            // Captions on the window's white.
            auto* dc = reinterpret_cast<HDC>(wParam);
            SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        case WM_ACTIVATE:
            // The focus comes back to where it was when the window is active again.
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = GetFocus();
                if (focus && IsChild(m_handle, focus)) m_lastFocus = focus;
            } else if (m_lastFocus && IsWindow(m_lastFocus)) {
                SetFocus(m_lastFocus);
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            if (OnDpiChanged) OnDpiChanged(HIWORD(wParam));
            SetWindowPos(m_handle, nullptr, suggested->left, suggested->top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            if (OnClose) OnClose();
            DestroyWindow(m_handle);
            return 0;
        case WM_DESTROY:
            if (OnDestroy) OnDestroy();
            return 0;
        default:
            break;
    }
    return Control::handleMessage(message, wParam, lParam);
}

}  // namespace kimset::widgets::win32
