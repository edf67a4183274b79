#include "platform/widgets/qt/TApplication.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QSettings>
#include <clocale>
#include <exception>

#include "platform/widgets/common/ApplicationTexts.h"
#include "platform/widgets/qt/Dialogs.h"

namespace kimset::widgets::qt {

namespace {

// Debian's fonts-wine carries a Tahoma outside fontconfig's folders.
constexpr const char* kWineFonts[] = {"/usr/share/wine/fonts/tahoma.ttf",
                                      "/usr/share/wine/fonts/tahomabd.ttf"};

// The window scales its stored layout itself, by the height of its text, so
// Qt must not scale it once more by the screen's pixels per inch. Read by Qt
// when the application object starts.
int& withoutQtScaling(int& argc) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    return argc;
}

// Qt's folder chooser stores the folders visited in a settings file of Qt's
// own. The program keeps no state: settings files are looked for in a folder
// that cannot exist (below the program's own file), so none is ever read or
// written.
void keepNoSettings() {
    const QString nowhere = QCoreApplication::applicationFilePath() + QStringLiteral("/settings");
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (const auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(withoutQtScaling(argc), argv) {
    // Qt gives the C library the environment's locale. The engine reads and
    // writes numbers without it; whatever else asks the C library keeps the
    // decimal point table files use. Qt's own texts keep the user's language.
    std::setlocale(LC_NUMERIC, "C");
    keepNoSettings();
    // Qt's own texts (folder chooser, context menus, standard buttons) in German.
    if (m_qtTexts.load(QStringLiteral("qtbase_de"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&m_qtTexts);
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
        for (const char* file : kWineFonts)
            if (QFileInfo::exists(QString::fromLatin1(file)))
                QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
}

QString TApplication::titleFor(const QString& executablePath) {
    return QString::fromStdString(
        texts::titleFor(executablePath.toStdString(), [](std::string_view text) {
            // Qt's case mapping, Unicode's.
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                .toLower()
                .toStdString();
        }));
}

QString TApplication::title() const { return titleFor(applicationFilePath()); }

QString TApplication::errorBoxText(const QString& message) {
    return QString::fromStdString(texts::errorBoxText(message.toStdString()));
}

void TApplication::showException(const QString& message) {
    auto* app = qobject_cast<TApplication*>(QCoreApplication::instance());
    Dialogs::instance().error(QApplication::activeWindow(), app ? app->title() : QString(),
                              errorBoxText(message));
}

void TApplication::run(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        showException(QString::fromUtf8(e.what()));
    } catch (...) {
        showException(QString::fromUtf8(texts::kUnknownError));
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    run([&] { result = QApplication::notify(receiver, event); });
    return result;
}

}  // namespace kimset::widgets::qt
