/*
 * Paints a flat rounded button whose look is worked out afresh at each paint from the pressed and
 * hover state. No look is stored, so entering or leaving only has to request a repaint. The three
 * looks are converted once from the shared colour constants.
 */
#include "platform/widgets/qt/TAdvGlowButton.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/widgets/common/Looks.h"

namespace kimset::widgets::qt {

namespace {

constexpr qreal kCornerRadius = looks::kGlowCornerRadius;

QColor colour(looks::Rgb c) { return QColor(c.red, c.green, c.blue); }

TAdvGlowButton::Look look(const looks::GlowLook& l) {
    return {colour(l.face), colour(l.border), colour(l.text)};
}

}  // namespace

const TAdvGlowButton::Look TAdvGlowButton::kNormal = look(looks::kGlowNormal);
const TAdvGlowButton::Look TAdvGlowButton::kHot = look(looks::kGlowHot);
const TAdvGlowButton::Look TAdvGlowButton::kDown = look(looks::kGlowDown);

TAdvGlowButton::TAdvGlowButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

// Pressed is tested first, because a pressed button is usually under the mouse as well.
const TAdvGlowButton::Look& TAdvGlowButton::currentLook() const {
    if (isDown()) return kDown;
    if (underMouse()) return kHot;
    return kNormal;
}

QSize TAdvGlowButton::sizeHint() const {
    // A text of 50 by 16 pixels gives 74 by 28, which leaves 12 at each side and 6 above and
    // below.
    return fontMetrics().size(Qt::TextShowMnemonic, text()) + QSize(24, 12);
}

void TAdvGlowButton::paintEvent(QPaintEvent*) {
    const Look& look = currentLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The one-pixel pen is centred on the path, so the half-pixel inset makes the border cover
    // whole pixels. At a width of 100 the path runs from 0.5 to 99.5.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius,
                        kCornerRadius);
    painter.fillPath(path, look.face);
    // The border is drawn after the face so that the fill does not cover its inner half.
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

}  // namespace kimset::widgets::qt
