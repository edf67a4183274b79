// The stored sizes of the controls that both windows compute the same way.
#include <gtest/gtest.h>

#include "platform/widgets/common/Looks.h"

// A column is as wide as its widest text and a little room, at most 52 average
// characters of the grid's font, so that it grows with the font.
TEST(GridLooks, ColumnWidthFollowsTheTextUpToFiftyTwoCharacters) {
    using kimset::widgets::looks::gridColumnWidth;
    EXPECT_EQ(gridColumnWidth(40, 5), 48);
    EXPECT_EQ(gridColumnWidth(252, 5), 260);  // just fits
    EXPECT_EQ(gridColumnWidth(253, 5), 260);
    EXPECT_EQ(gridColumnWidth(900, 5), 260);
    EXPECT_EQ(gridColumnWidth(900, 7), 364);  // a larger font, a wider limit
}
