// KimSet: sets the KIM client-module number of every communication account
// in the data directory of the practice program Tarvo.
#include <cstdio>

#include "platform/widgets/qt/TApplication.h"
#include "ui/Unit1.h"

int main(int argc, char** argv) {
    // Without a display Qt would stop with a message of its own, in English.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs(
            "KimSet: Es gibt keine grafische Oberfläche, auf der sich das Fenster öffnen kann "
            "(weder DISPLAY noch WAYLAND_DISPLAY ist gesetzt). Ohne Fenster: kimset-cli.\n",
            stderr);
        return 1;
    }
    // The application object; nothing is opened or read at start-up.
    kimset::widgets::qt::TApplication Application(argc, argv);
    Application.setApplicationVersion(QStringLiteral(KIMSET_VERSION));
    Application.setApplicationName(Application.title());
    kimset::ui::Form1 = new kimset::ui::TForm1();
    kimset::ui::Form1->show();
    Application.exec();
    // Closing the window ends the program; the window frees its components.
    delete kimset::ui::Form1;
    kimset::ui::Form1 = nullptr;
    return 0;
}
