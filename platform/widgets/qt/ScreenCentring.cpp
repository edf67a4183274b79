/*
 * Centres a window twice if need be: at once with the frame margins known so far, and again when
 * an event shows that they have changed. apply() creates a helper that filters the window's events
 * and removes itself once the frame is known or the window is minimised, maximised or full screen.
 * m_frame holds the margins last used and tells the filter whether there is anything to redo.
 */
#include "platform/widgets/qt/ScreenCentring.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "platform/widgets/qt/Edges.h"

namespace kimset::widgets::qt {

namespace {

// Before the native window exists there is no handle, and the margins count as zero.
QMargins frameMargins(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

}  // namespace

ScreenCentring::ScreenCentring(QWidget* window, Area area)
    : QObject(window), m_window(window), m_area(area) {}

void ScreenCentring::apply(QWidget* window, Area area) {
    auto* centring = new ScreenCentring(window, area);
    window->installEventFilter(centring);
    centring->centre(frameMargins(window));
}

void ScreenCentring::centre(const QMargins& frame) {
    // Stored before the move below, which can send a Move event straight back into eventFilter().
    // Equal margins there stop a second centring.
    m_frame = frame;
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect desktop = screen->availableGeometry();
    const QRect whole = m_area == Area::Screen ? screen->geometry() : desktop;
    // A 400 by 300 window with margins of 1 left, right and bottom and 30 on top counts as 402 by
    // 331.
    const placement::Size size{m_window->width() + frame.left() + frame.right(),
                               m_window->height() + frame.top() + frame.bottom()};
    // The position of a window is that of its frame.
    const placement::Point at = placement::centred(size, edges(whole), edges(desktop));
    m_window->move(at.x, at.y);
}

bool ScreenCentring::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == m_window &&
        (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize)) {
        const QMargins frame = frameMargins(m_window);
        const bool notNormal = m_window->windowState() &
                               (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
        if (frame != m_frame && !notNormal) centre(frame);
        // Framed and centred: the window is the user's to move from now on.
        if (!m_frame.isNull() || notNormal) {
            m_window->removeEventFilter(this);
            // Deletion is deferred because the helper is still running its own method.
            deleteLater();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kimset::widgets::qt
