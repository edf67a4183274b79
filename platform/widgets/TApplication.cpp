#include "widgets/TApplication.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <exception>

#include "widgets/Dialogs.h"

namespace kimset::widgets {

namespace {

// Debian's fonts-wine carries a Tahoma outside fontconfig's folders.
constexpr const char* kWineFonts[] = {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"};

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    if (!QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
        for (const char* file : kWineFonts)
            if (QFileInfo::exists(QString::fromLatin1(file))) QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    }
}

QString TApplication::titleFor(const QString& executablePath) {
    QString name = executablePath.section(QLatin1Char('\\'), -1).section(QLatin1Char('/'), -1);
    name = name.section(QLatin1Char('.'), 0, 0);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString TApplication::title() const { return titleFor(applicationFilePath()); }

QString TApplication::errorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
    return message;
}

void TApplication::showException(const QString& message) {
    auto* app = qobject_cast<TApplication*>(QCoreApplication::instance());
    Dialogs::instance().error(QApplication::activeWindow(), app ? app->title() : QString(), errorBoxText(message));
}

void TApplication::run(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        showException(QString::fromUtf8(e.what()));
    } catch (...) {
        showException(QStringLiteral("Unbekannter Fehler"));
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    run([&] { result = QApplication::notify(receiver, event); });
    return result;
}

}  // namespace kimset::widgets
