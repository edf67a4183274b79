// The Win32 grid on the listed accounts: in-place edits and refusals,
// inserting, appending, Tab; the keys arrive as the system sends them.
#include <gtest/gtest.h>

#include "ScriptedDialogs.h"
#include "WindowDriver.h"

using kimset::test::DialogScript;
using namespace kimset::test::win32;

TEST(Win32Grid, InPlaceEditsAreWrittenAndRefusalsShown) {
    DialogScript dialogs;
    ListedWindow w(2);
    key(w.list, VK_RIGHT);  // acc_cmid
    type(L"4");             // opens the in-place editor with "4"
    ASSERT_NE(GetFocus(), w.list);
    type(L"2");
    key(GetFocus(), VK_RETURN);
    EXPECT_EQ(cellText(w.form, 0, 1), L"42");
    EXPECT_EQ(storedCmids(w.dir.path())[0], 42);
    EXPECT_EQ(GetFocus(), w.list);
    // A text where a number belongs: the error box; the typed text stays until Esc.
    key(w.list, VK_DOWN);
    type(L"zwei");
    key(GetFocus(), VK_RETURN);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, L"error");
    EXPECT_EQ(cellText(w.form, 1, 1), L"zwei");
    key(w.list, VK_ESCAPE);
    EXPECT_EQ(cellText(w.form, 1, 1), L"2");
    EXPECT_EQ(storedCmids(w.dir.path()), (std::vector<std::int64_t>{42, 2}));
    EXPECT_EQ(dialogs->boxes.size(), 1u);
}

TEST(Win32Grid, InsertedRowsAreDroppedWhenLeftUnchangedAndKeptWhenFilled) {
    DialogScript dialogs;
    ListedWindow w(2);
    key(w.list, VK_INSERT);
    EXPECT_EQ(rows(w.form), 3);
    SetFocus(w.form.Edit1->handle());  // leaving the grid drops the untouched row
    pump();
    EXPECT_EQ(rows(w.form), 2);
    EXPECT_EQ(storedMails(w.dir.path()).size(), 2u);

    SetFocus(w.list);
    key(w.list, VK_DOWN);
    key(w.list, VK_DOWN);  // past the last row: a new row
    EXPECT_EQ(rows(w.form), 3);
    EXPECT_EQ(w.form.q1ais.current(), 2);
    type(L"dritter@kim");
    key(GetFocus(), VK_TAB);  // written into the row, on to acc_cmid
    type(L"9");
    key(GetFocus(), VK_RETURN);
    SetFocus(w.form.Edit1->handle());  // leaving the grid writes the filled row
    pump();
    EXPECT_EQ(storedMails(w.dir.path()).back(), "dritter@kim");
    EXPECT_EQ(storedCmids(w.dir.path()).back(), 9);
    EXPECT_TRUE(dialogs->boxes.empty());
}

TEST(Win32Grid, TabStaysInsideAndAppendsAfterTheLastCell) {
    DialogScript dialogs;
    ListedWindow w(1);
    key(w.list, VK_TAB);
    EXPECT_EQ(w.form.DBGrid1->currentColumn(), 1);
    hold(VK_SHIFT, true);
    key(w.list, VK_TAB);
    EXPECT_EQ(w.form.DBGrid1->currentColumn(), 0);
    key(w.list, VK_TAB);  // the first cell: nowhere to go
    hold(VK_SHIFT, false);
    EXPECT_EQ(w.form.DBGrid1->currentColumn(), 0);
    EXPECT_EQ(GetFocus(), w.list);
    key(w.list, VK_TAB);
    key(w.list, VK_TAB);  // past the last cell of the last row
    EXPECT_EQ(rows(w.form), 2);
    EXPECT_EQ(w.form.q1ais.current(), 1);
    EXPECT_EQ(w.form.DBGrid1->currentColumn(), 0);
    EXPECT_EQ(GetFocus(), w.list);
    EXPECT_TRUE(dialogs->boxes.empty());
}
