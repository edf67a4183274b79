// Where both windows put themselves and the folder chooser on the screen.
#include <gtest/gtest.h>

#include "platform/widgets/common/WindowPlacement.h"

using namespace kimset::widgets::placement;

TEST(WindowPlacement, CentredOnTheAreaButNeverAboveOrLeftOfTheWorkArea) {
    const Rect screen{0, 0, 1024, 600};
    struct Case {
        const char* what;
        Size frame;
        Rect area, workArea;
        Point expected;
    };
    const Case cases[] = {
        {"the framed window on a bare screen", {650, 270}, screen, screen, {187, 165}},
        // Odd room: the extra pixel goes to the right and the bottom.
        {"odd room", {651, 271}, screen, screen, {186, 164}},
        // Centred on the whole screen, not the work area below a top panel.
        {"a panel at the top", {650, 270}, screen, {0, 30, 1024, 600}, {187, 165}},
        {"taller than the screen", {650, 700}, screen, {0, 30, 1024, 600}, {187, 30}},
        {"wider than the screen", {1100, 270}, screen, {48, 0, 1024, 600}, {48, 165}},
        {"a second screen to the right",
         {650, 270},
         {1920, 0, 3200, 1024},
         {1920, 0, 3200, 984},
         {2235, 377}},
        // Message boxes: centred on the work area itself.
        {"on the work area", {300, 120}, {0, 0, 1024, 560}, {0, 0, 1024, 560}, {362, 220}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Point at = centred(c.frame, c.area, c.workArea);
        EXPECT_EQ(at.x, c.expected.x);
        EXPECT_EQ(at.y, c.expected.y);
    }
}

TEST(WindowPlacement, TheChooserOpensBelowTheFieldAndStaysOnTheWorkArea) {
    const Rect work{0, 0, 1024, 560};
    const Size chooser{400, 300};
    struct Case {
        const char* what;
        Point anchor;
        Point expected;
    };
    const Case cases[] = {
        {"room enough", {190, 100}, {190, 100}},
        {"touching the right edge", {624, 100}, {624, 100}},
        {"past the right edge: to the left by its width", {625, 100}, {225, 100}},
        {"ending one pixel above the bottom", {190, 259}, {190, 259}},
        // Reaching the bottom raises it by 224 pixels above the bottom.
        {"reaching the bottom", {190, 260}, {190, 36}},
        {"far below", {190, 500}, {190, 36}},
        {"past both", {700, 400}, {300, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Point at = chooserTopLeft(c.anchor, chooser, work);
        EXPECT_EQ(at.x, c.expected.x);
        EXPECT_EQ(at.y, c.expected.y);
    }
    // On a second screen the edges are that screen's.
    EXPECT_EQ(chooserTopLeft({3000, 100}, chooser, {1920, 0, 3200, 984}), (Point{2600, 100}));
}
