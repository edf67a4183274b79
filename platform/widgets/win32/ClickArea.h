#pragma once
#include <functional>

#include "platform/widgets/win32/Control.h"

namespace kimset::widgets::win32 {

// A control clicked with the mouse, drawn by its subclass in three states:
// normal, under the mouse, pressed. It never takes the focus, so clicking it
// leaves the focus where it was, and it is no tab stop.
class ClickArea : public Control {
  public:
    std::function<void()> OnClick;

    bool hot() const { return m_hot; }
    // Pressed, with the mouse still over it.
    bool down() const { return m_pressed && m_hot; }
    // Clicks it as the mouse would.
    void click();

  protected:
    void createArea(const wchar_t* className, HWND parent);
    // Draws the whole control into `dc` (a buffer the size of `area`).
    virtual void paint(HDC dc, const RECT& area) = 0;
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void setHot(bool hot);

    bool m_hot = false;
    bool m_pressed = false;
};

}  // namespace kimset::widgets::win32
