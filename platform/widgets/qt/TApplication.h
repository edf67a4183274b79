#pragma once
#include <QApplication>
#include <QString>
#include <QTranslator>
#include <functional>

namespace kimset::widgets::qt {

// The application object: its title, and the one place where a failure that
// leaves a handler is shown (the error box) before the message loop goes on.
// Qt's own texts are German whatever the system's language; windows are laid
// out in device pixels (they scale themselves); nothing keeps settings.
class TApplication : public QApplication {
    Q_OBJECT
  public:
    TApplication(int& argc, char** argv);

    // The executable's file name cut at its first ".", every character after
    // the first in lower case ("KimSet" gives "Kimset").
    QString title() const;
    static QString titleFor(const QString& executablePath);

    // Runs a handler; an exception that leaves it goes to the error box.
    static void run(const std::function<void()>& handler);
    // The error box: the message, a full stop appended when its last
    // character's code is above that of "." (46), the application title.
    static void showException(const QString& message);
    static QString errorBoxText(const QString& message);

    // A backstop: no exception ever crosses Qt's event loop.
    bool notify(QObject* receiver, QEvent* event) override;

  private:
    QTranslator m_qtTexts;
};

}  // namespace kimset::widgets::qt
