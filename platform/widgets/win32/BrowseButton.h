#pragma once
#include "platform/widgets/win32/ClickArea.h"

namespace kimset::widgets::win32 {

// The directory field's browse button: the folder picture on a flat face in
// the stored colours (white, lighter blue under the mouse, blue pressed).
class BrowseButton : public ClickArea {
  public:
    explicit BrowseButton(HWND parent);
    // The picture's pixels grow with the window's scale.
    void setScale(double scale) { m_scale = scale; }

  protected:
    void paint(HDC dc, const RECT& area) override;

  private:
    double m_scale = 1.0;
};

}  // namespace kimset::widgets::win32
