#include "widgets/TAdvGlowButton.h"

#include <QPainter>
#include <QPainterPath>

namespace kimset::widgets {

namespace {
constexpr qreal kCornerRadius = 3.0;
}

// Normal: white face, #B3B0AD border, the default text colour (black).
const TAdvGlowButton::Look TAdvGlowButton::kNormal{
    QColor(0xFF, 0xFF, 0xFF), QColor(0xB3, 0xB0, 0xAD), QColor(0x00, 0x00, 0x00)};
// Under the mouse: #E3ECFA face, #4A78B0 border, #252423 text.
const TAdvGlowButton::Look TAdvGlowButton::kHot{QColor(0xE3, 0xEC, 0xFA), QColor(0x4A, 0x78, 0xB0),
                                                QColor(0x25, 0x24, 0x23)};
// Pressed: #4A78B0 face and border, #252423 text.
const TAdvGlowButton::Look TAdvGlowButton::kDown{QColor(0x4A, 0x78, 0xB0), QColor(0x4A, 0x78, 0xB0),
                                                 QColor(0x25, 0x24, 0x23)};

TAdvGlowButton::TAdvGlowButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

const TAdvGlowButton::Look& TAdvGlowButton::currentLook() const {
    if (isDown()) return kDown;
    if (underMouse()) return kHot;
    return kNormal;
}

QSize TAdvGlowButton::sizeHint() const {
    return fontMetrics().size(Qt::TextShowMnemonic, text()) + QSize(24, 12);
}

void TAdvGlowButton::paintEvent(QPaintEvent*) {
    const Look& look = currentLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius,
                        kCornerRadius);
    painter.fillPath(path, look.face);
    painter.setPen(look.border);
    painter.drawPath(path);
    painter.setPen(look.text);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void TAdvGlowButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void TAdvGlowButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

}  // namespace kimset::widgets
