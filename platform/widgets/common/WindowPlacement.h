#pragma once

// Where the windows go on their screen, the same whatever draws them: plain
// rectangles in screen pixels, measured by the toolkit and handed in.
namespace kimset::widgets::placement {

struct Point {
    int x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
    int width = 0, height = 0;
};
// A rectangle by its edges, `right` and `bottom` just outside it.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// The top-left corner of a window whose whole frame (the window manager's
// decorations included) is `frame`, centred on `area` (the screen, or its
// work area): left = (area width - frame width) / 2, top likewise, each at
// least the work area's left or top edge.
Point centred(Size frame, const Rect& area, const Rect& workArea);

// The folder chooser's top-left corner: at `anchor` (the directory field's
// bottom-left corner); moved left by its own width where it would pass the
// work area's right edge, and raised to looks::kChooserBottomLift above the
// work area's bottom where it would reach it.
Point chooserTopLeft(Point anchor, Size chooser, const Rect& workArea);

}  // namespace kimset::widgets::placement
