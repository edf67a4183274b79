#include "platform/widgets/win32/TAdvGlowButton.h"

#include <cmath>

namespace kimset::widgets::win32 {

namespace {
COLORREF colour(looks::Rgb c) { return RGB(c.red, c.green, c.blue); }
}  // namespace

TAdvGlowButton::TAdvGlowButton(HWND parent) { createArea(L"KimSetGlowButton", parent); }

const looks::GlowLook& TAdvGlowButton::currentLook() const {
    if (down()) return looks::kGlowDown;
    if (hot()) return looks::kGlowHot;
    return looks::kGlowNormal;
}

void TAdvGlowButton::setFont(HFONT font) {
    m_font = font;
    InvalidateRect(m_handle, nullptr, FALSE);
}

void TAdvGlowButton::paint(HDC dc, const RECT& area) {
    const looks::GlowLook& look = currentLook();
    // The window's white behind the rounded corners.
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HBRUSH face = CreateSolidBrush(colour(look.face));
    HPEN border = CreatePen(PS_SOLID, 1, colour(look.border));
    HGDIOBJ oldBrush = SelectObject(dc, face);
    HGDIOBJ oldPen = SelectObject(dc, border);
    const int corner = 2 * static_cast<int>(std::lround(looks::kGlowCornerRadius * m_scale));
    RoundRect(dc, area.left, area.top, area.right, area.bottom, corner, corner);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(border);
    DeleteObject(face);

    HGDIOBJ oldFont = m_font ? SelectObject(dc, m_font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour(look.text));
    RECT textArea = area;
    const std::wstring caption = text();
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &textArea,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (oldFont) SelectObject(dc, oldFont);
}

}  // namespace kimset::widgets::win32
