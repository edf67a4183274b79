/*
 * Puts a browse button inside a line edit and connects both the button and F4 to browse(). That
 * method passes the field's text and the point below it to the shared folder chooser and writes
 * the answer back. The constructor styles field and button together, and resizeEvent() keeps the
 * button at the right end.
 */
#include "platform/widgets/qt/TAdvDirectoryEdit.h"

#include <QBitmap>
#include <QDir>
#include <QKeyEvent>
#include <QPixmap>
#include <QToolButton>

#include "platform/widgets/qt/Dialogs.h"

namespace kimset::widgets::qt {

TAdvDirectoryEdit::TAdvDirectoryEdit(QWidget* parent)
    : QLineEdit(parent), m_button(new QToolButton(this)) {
    m_button->setObjectName(QStringLiteral("browseButton"));
    // A click on the button leaves the focus where it was.
    m_button->setFocusPolicy(Qt::NoFocus);
    // Without this the button would inherit the text cursor of the line edit.
    m_button->setCursor(Qt::ArrowCursor);
    // The picture's magenta background counts as transparent.
    QPixmap folder(QStringLiteral(":/kimset/folder.xpm"));
    folder.setMask(folder.createMaskFromColor(QColor(0xFF, 0x00, 0xFF)));
    m_button->setIcon(QIcon(folder));
    m_button->setIconSize(QSize(16, 16));
    m_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The stored border; background and text in the window's colours, also
    // when focused; the button in its stored colours.
    const auto name = [](looks::Rgb c) { return QColor(c.red, c.green, c.blue).name(); };
    // Qt's style sheets write the "::" of a C++ class name as "--". The right padding equals the
    // button's width, so text does not run beneath it. The first arg() fills %1, and the second
    // fills %2 to %5 in order.
    setStyleSheet(QStringLiteral("kimset--widgets--qt--TAdvDirectoryEdit { border: 1px solid %2; "
                                 "background: palette(base);"
                                 " color: palette(text); padding-right: %1px; }"
                                 "QToolButton#browseButton { background: %3; border: none; }"
                                 "QToolButton#browseButton:hover { background: %4; }"
                                 "QToolButton#browseButton:pressed { background: %5; }")
                      .arg(kButtonWidth)
                      .arg(name(looks::kDirectoryBorder), name(looks::kBrowseNormal),
                           name(looks::kBrowseHot), name(looks::kBrowseDown)));
    connect(m_button, &QToolButton::clicked, this, &TAdvDirectoryEdit::browse);
}

void TAdvDirectoryEdit::browse() {
    const QString start = text().isEmpty() ? QDir::currentPath() : text();
    const QPoint bottomLeft = mapToGlobal(QPoint(0, height()));
    const auto chosen =
        Dialogs::instance().chooseDirectory(this, QString::fromLatin1(kPrompt), start, bottomLeft);
    // setText() clears the undo history and the modified flag even for an equal text, so an
    // unchanged choice is not written.
    if (chosen && *chosen != text()) setText(*chosen);
}

void TAdvDirectoryEdit::keyPressEvent(QKeyEvent* event) {
    // Only the bare key counts, so Alt+F4 still goes to the base class.
    if (event->key() == Qt::Key_F4 && event->modifiers() == Qt::NoModifier) {
        browse();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TAdvDirectoryEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    // One pixel is left free on the outer sides for the border: a field 22 pixels high gets a
    // button 20 high.
    m_button->setGeometry(width() - kButtonWidth - 1, 1, kButtonWidth, height() - 2);
}

}  // namespace kimset::widgets::qt
