/*
 * Computes window positions from plain rectangles, without calling any toolkit.
 */
#include "platform/widgets/common/WindowPlacement.h"

#include <algorithm>

#include "platform/widgets/common/Looks.h"

namespace kimset::widgets::placement {

Point centred(Size frame, const Rect& area, const Rect& workArea) {
    // A frame of 1000 on an area 800 wide from 0 gives -100, which the work area's left edge
    // replaces.
    return {std::max(area.left + (area.width() - frame.width) / 2, workArea.left),
            std::max(area.top + (area.height() - frame.height) / 2, workArea.top)};
}

Point chooserTopLeft(Point anchor, Size chooser, const Rect& workArea) {
    Point at = anchor;
    if (at.x + chooser.width > workArea.right) at.x -= chooser.width;
    // With a bottom of 1040 and a height of 300, y becomes 1040 - 300 - 224 = 516.
    if (at.y + chooser.height >= workArea.bottom)
        at.y = workArea.bottom - chooser.height - looks::kChooserBottomLift;
    return at;
}

}  // namespace kimset::widgets::placement
