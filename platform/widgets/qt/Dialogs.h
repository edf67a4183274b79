#pragma once
#include <QPoint>
#include <QString>
#include <memory>
#include <optional>

class QWidget;

namespace kimset::widgets::qt {

// The modal boxes and the folder chooser, behind one seam: the program uses
// the real ones, window tests install answers so that nothing ever blocks.
class Dialogs {
  public:
    virtual ~Dialogs() = default;

    // A box with a text, no icon and one button "OK".
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    // A box with an error icon and one button "OK".
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with the buttons "OK" and "Abbrechen"; true for OK.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text) = 0;
    // The folder chooser with its top-left corner at `topLeft` (screen
    // coordinates, before the screen-edge rules); nullopt when cancelled.
    virtual std::optional<QString> chooseDirectory(QWidget* parent, const QString& prompt,
                                                   const QString& start, const QPoint& topLeft) = 0;

    static Dialogs& instance();
    // Replaces the dialogs (tests); returns the previous ones.
    static std::unique_ptr<Dialogs> install(std::unique_ptr<Dialogs> dialogs);
};

}  // namespace kimset::widgets::qt
