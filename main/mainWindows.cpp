// KimSet on Windows: sets the KIM client-module number of every communication
// account in the data directory of the practice program Tarvo.
#include <windows.h>

#include "platform/widgets/win32/TApplication.h"
#include "ui/win32/Unit1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
    // The application object; nothing is opened or read at start-up.
    kimset::widgets::win32::TApplication Application;
    kimset::ui::Form1 = new kimset::ui::TForm1();
    kimset::ui::Form1->show(show);
    const int rc = Application.exec(kimset::ui::Form1->handle());
    // Closing the window ends the program; the window frees its components.
    delete kimset::ui::Form1;
    kimset::ui::Form1 = nullptr;
    return rc;
}
