/*
 * Builds modal boxes and a folder chooser behind the Dialogs interface. Each call to SystemDialogs
 * creates its dialog on the stack and blocks in exec() until the user closes it, so no state
 * outlives a call. The boxes wrap their text while being constructed and are centred when shown,
 * whereas the chooser is sized and placed before it is shown. Callers get the implementation
 * through the systemDialogs() specialisation at the end.
 */
#include "platform/widgets/qt/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "platform/widgets/common/TextLines.h"
#include "platform/widgets/qt/Edges.h"
#include "platform/widgets/qt/ScreenCentring.h"

namespace kimset::widgets::qt {

namespace {

// A message box centred on the screen's work area once it has its final size
// (it lays its text out only when shown), with plain buttons: no icons on them.
class CentredMessageBox final : public QMessageBox {
    // The text in lines that keep the box inside the screen's work area
    // (TextLines.h): a long path has no space to break at.
    QString fitted(const QString& text) const {
        // The parent's screen decides the width limit, and the primary screen stands in when there
        // is no parent. With no screen at all the text stays unwrapped.
        const QScreen* screen =
            parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (!screen) return text;
        const QFontMetrics metrics(font());
        // The line breaker works on UTF-8 pieces, so each piece goes back to a QString to be
        // measured in the box's own font.
        const auto widthOf = [&metrics](std::string_view piece) {
            return metrics.horizontalAdvance(
                QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())));
        };
        return QString::fromStdString(texts::brokenIntoLines(
            text.toStdString(), texts::boxLineWidth(screen->availableGeometry().width()), widthOf));
    }

  public:
    // The base class gets an empty text because the real one must wait for the plain text format,
    // and because fitted() needs the parent and font that the base constructor sets up.
    CentredMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                      QMessageBox::StandardButtons buttons, QWidget* parent)
        : QMessageBox(icon, title, QString(), buttons, parent) {
        // Messages quote what the user typed: "<b>" in it is text, not markup.
        setTextFormat(Qt::PlainText);
        setText(fitted(text));
    }

  protected:
    // The base handler runs first because it gives the box its final size, which the centring at
    // the end measures.
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        for (QAbstractButton* button : buttons()) button->setIcon(QIcon());
        ScreenCentring::apply(this, ScreenCentring::Area::WorkArea);
    }
};

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    CentredMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

class SystemDialogs final : public Dialogs {
  public:
    void information(QWidget* parent, const QString& title, const QString& text) override {
        showBox(parent, QMessageBox::NoIcon, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        showBox(parent, QMessageBox::Critical, title, text);
    }
    bool confirm(QWidget* parent, const QString& title, const QString& text) override {
        CentredMessageBox box(QMessageBox::Question, title, text,
                              QMessageBox::Ok | QMessageBox::Cancel, parent);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("Abbrechen"));
        box.setDefaultButton(QMessageBox::Ok);
        // Escape or the window's close button counts as Cancel here, so both give false.
        return box.exec() == QMessageBox::Ok;
    }
    std::optional<QString> chooseDirectory(QWidget* parent, const QString& prompt,
                                           const QString& start, const QPoint& topLeft) override {
        QFileDialog dialog(parent, prompt, start);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setOption(
            QFileDialog::DontUseNativeDialog);  // the only way to drop the new-folder button
        // The button is a child widget of Qt's own dialog, so this lookup has to follow the option
        // above. It goes by Qt's internal object name, and a null result just leaves the dialog as
        // it is.
        if (auto* newFolder = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton")))
            newFolder->hide();
        // The dialog is not shown yet, so its size is settled here for the placement below.
        dialog.adjustSize();
        QPoint at = topLeft;
        // screenAt() gives null for a point outside every screen, and then the primary screen is
        // used. Without that one either, the requested point stands unchanged.
        if (QScreen* screen = QGuiApplication::screenAt(topLeft)
                                  ? QGuiApplication::screenAt(topLeft)
                                  : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            const placement::Point placed = placement::chooserTopLeft(
                {topLeft.x(), topLeft.y()}, {dialog.width(), dialog.height()}, edges(area));
            at = QPoint(placed.x, placed.y);
        }
        dialog.move(at);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return QDir::toNativeSeparators(dialog.selectedFiles().front());
    }
};

}  // namespace

}  // namespace kimset::widgets::qt

namespace kimset::widgets {

// The specialisation must be defined in a namespace that encloses the template, hence outside qt.
// The caller owns the returned object.
template <>
std::unique_ptr<qt::Dialogs> qt::Dialogs::systemDialogs() {
    return std::make_unique<qt::SystemDialogs>();
}

}  // namespace kimset::widgets
