#pragma once
#include <QRect>

#include "platform/widgets/common/WindowPlacement.h"

namespace kimset::widgets::qt {

// A rectangle of Qt as the shared placement rules take it.
inline placement::Rect edges(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace kimset::widgets::qt
