#pragma once
#include <windows.h>

#include <functional>
#include <string>

namespace kimset::widgets::win32 {

// The application object: the system's controls and COM made ready, the
// title, the message loop, and the one place where a failure that leaves a
// handler is shown (the error box) before the loop goes on.
class TApplication {
  public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The executable's file name cut at its first ".", every letter after the
    // first in lower case ("KimSet.exe" gives "Kimset").
    static std::wstring title();

    // Runs the message loop until the main window is closed; Tab and
    // Shift+Tab move between the window's controls.
    int exec(HWND mainWindow);

    // Runs a handler; an exception that leaves it goes to the error box.
    static void run(const std::function<void()>& handler);
    // The error box: the message (UTF-8), a full stop appended when its last
    // character's code is above that of ".", the application title.
    static void showException(const std::string& message);

  private:
    bool m_com = false;
};

}  // namespace kimset::widgets::win32
