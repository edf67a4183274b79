#include "platform/widgets/win32/ClickArea.h"

#include <windowsx.h>

namespace kimset::widgets::win32 {

void ClickArea::createArea(const wchar_t* className, HWND parent) {
    create(registerClass(className), WS_CHILD | WS_VISIBLE, 0, parent);
}

void ClickArea::click() {
    if (OnClick) OnClick();
}

void ClickArea::setHot(bool hot) {
    if (hot == m_hot) return;
    m_hot = hot;
    InvalidateRect(m_handle, nullptr, FALSE);
}

LRESULT ClickArea::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_handle, &ps);
            RECT area;
            GetClientRect(m_handle, &area);
            // Drawn off screen first, so that a hot or pressed look never flickers.
            HDC buffer = CreateCompatibleDC(dc);
            HBITMAP bitmap = CreateCompatibleBitmap(dc, area.right, area.bottom);
            HGDIOBJ old = SelectObject(buffer, bitmap);
            paint(buffer, area);
            BitBlt(dc, 0, 0, area.right, area.bottom, buffer, 0, 0, SRCCOPY);
            SelectObject(buffer, old);
            DeleteObject(bitmap);
            DeleteDC(buffer);
            EndPaint(m_handle, &ps);
            return 0;
        }
        case WM_MOUSEMOVE: {
            RECT area;
            GetClientRect(m_handle, &area);
            const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (!m_hot) {
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_handle, 0};
                TrackMouseEvent(&track);
            }
            setHot(PtInRect(&area, at) != FALSE);
            return 0;
        }
        case WM_MOUSELEAVE:
            setHot(false);
            return 0;
        case WM_LBUTTONDOWN:
            // No SetFocus: the focus stays where it was.
            SetCapture(m_handle);
            m_pressed = true;
            InvalidateRect(m_handle, nullptr, FALSE);
            return 0;
        case WM_LBUTTONUP: {
            if (!m_pressed) return 0;
            const bool inside = m_hot;
            m_pressed = false;
            ReleaseCapture();
            InvalidateRect(m_handle, nullptr, FALSE);
            if (inside) click();
            return 0;
        }
        case WM_CAPTURECHANGED:
            if (m_pressed) {
                m_pressed = false;
                InvalidateRect(m_handle, nullptr, FALSE);
            }
            return 0;
        case WM_SETTEXT: {
            const LRESULT result = Control::handleMessage(message, wParam, lParam);
            InvalidateRect(m_handle, nullptr, FALSE);
            return result;
        }
        default:
            return Control::handleMessage(message, wParam, lParam);
    }
}

}  // namespace kimset::widgets::win32
