#pragma once
#include "platform/widgets/common/Looks.h"
#include "platform/widgets/win32/ClickArea.h"

namespace kimset::widgets::win32 {

// A flat push button with rounded corners, drawn by the tool in the stored
// colours of its three looks: normal, under the mouse, pressed. It never
// takes the focus.
class TAdvGlowButton : public ClickArea {
  public:
    explicit TAdvGlowButton(HWND parent);

    const looks::GlowLook& currentLook() const;
    void setFont(HFONT font) override;
    // The radius of the corners follows the window's scale.
    void setScale(double scale) { m_scale = scale; }

  protected:
    void paint(HDC dc, const RECT& area) override;

  private:
    HFONT m_font = nullptr;
    double m_scale = 1.0;
};

}  // namespace kimset::widgets::win32
