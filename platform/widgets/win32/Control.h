#pragma once
#include <windows.h>

#include <string>

namespace kimset::widgets::win32 {

// A child window of the form: its handle, its place in the parent's client
// area, its font and its text. The window goes with its parent.
class Control {
  public:
    Control() = default;
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    HWND handle() const { return m_handle; }
    virtual void setBounds(int left, int top, int width, int height);
    // The place in the parent's client area.
    RECT bounds() const;
    virtual void setFont(HFONT font);
    virtual std::wstring text() const;
    virtual void setText(const std::wstring& text);

    // The window class of the tool's own controls, registered once: a
    // window of it passes its messages to the Control given at its creation.
    static const wchar_t* registerClass(const wchar_t* name, HBRUSH background = nullptr);

  protected:
    // Creates the window; for the tool's own classes `this` goes along.
    void create(const wchar_t* className, DWORD style, DWORD exStyle, HWND parent,
                const wchar_t* text = L"");
    // The messages of a window of one of the tool's own classes.
    virtual LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_handle = nullptr;

  private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace kimset::widgets::win32
