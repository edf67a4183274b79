#pragma once
#include <functional>
#include <string>

#include "platform/widgets/win32/Control.h"

namespace kimset::widgets::win32 {

// A top-level window of the tool's own class: white, its captions on that
// white, the focus given back to the control that had it whenever the window
// is active again. What the program decides comes in through typed hooks;
// the window's messages stay inside this class.
class Form : public Control {
  public:
    // The close box, Alt+F4 or close(): the hook runs, then the window goes.
    std::function<void()> OnClose;
    // The window is gone.
    std::function<void()> OnDestroy;
    // The window came to a screen of `dpi` pixels per inch: the hook lays it
    // out anew, then the window takes the place the system suggests.
    std::function<void(UINT dpi)> OnDpiChanged;

    // Closes the window as its close box does.
    void close();
    // The program's icon `resource` in the title bar and the task bar.
    void setIcon(int resource);
    // The whole window, its frame included, centred on its screen
    // (WindowPlacement.h).
    void centreOnScreen();
    // The client area `width` by `height`; the frame around it is the system's.
    void setClientSize(int width, int height, UINT dpi);

  protected:
    // Creates the window, of its own window class `className`.
    void createForm(const wchar_t* className, const std::wstring& caption);
    static constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    static constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

  private:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) final;

    HWND m_lastFocus = nullptr;
};

}  // namespace kimset::widgets::win32
