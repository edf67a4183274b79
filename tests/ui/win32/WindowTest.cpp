// The Win32 main window without a user: layout, the two actions and their
// failures, the folder chooser, the grid's question, closing; every box
// answered by a script.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ScriptedDialogs.h"
#include "WindowDriver.h"
#include "platform/widgets/win32/TApplication.h"
#include "platform/widgets/win32/WideText.h"
#include "tests/support/TestSupport.h"
#include "ui/win32/Unit1.h"

using namespace kimset;
using kimset::test::DialogScript;
using namespace kimset::test::win32;
using kimset::ui::TForm1;
using kimset::widgets::win32::TApplication;

// The table holds positions and sizes at scale 1, and each is compared after scaling. The first
// half runs before `show()`, so it also proves that building the form alone connects to nothing
// and lists no rows.
TEST(Win32Window, StartsWithTheStoredLayoutCentredAndTouchesNoData) {
    TForm1 form;
    const double s = form.layoutScale();
    // Rounds halves away from zero: at a scale of 1.5 a width of 163 gives 244.5 and so 245, and a
    // height of 21 gives 31.5 and so 32.
    const auto scaled = [s](int v) { return static_cast<int>(std::lround(v * s)); };
    struct Placement {
        widgets::win32::Control* control;
        const char* name;
        int left, top, width, height;
        // True for a label whose size depends on its text, so that only limits are checked instead
        // of the exact width and height.
        bool caption;
    };
    const std::vector<Placement> layout = {
        {form.Label1, "Label1", 16, 24, 163, 13, true},
        {form.vtarvo, "vtarvo", 190, 21, 323, 21, false},
        {form.AdvGlowButton1, "AdvGlowButton1", 528, 8, 100, 41, false},
        {form.DBGrid1, "DBGrid1", 16, 64, 497, 65, false},
        {form.Label2, "Label2", 16, 143, 168, 13, true},
        {form.Edit1, "Edit1", 190, 140, 121, 21, false},
        {form.AdvGlowButton2, "AdvGlowButton2", 325, 135, 100, 33, false},
        {form.AdvGlowButton3, "AdvGlowButton3", 528, 184, 100, 41, false},
    };
    for (const Placement& p : layout) {
        SCOPED_TRACE(p.name);
        const RECT r = p.control->bounds();
        EXPECT_EQ(r.left, scaled(p.left));
        EXPECT_EQ(r.top, scaled(p.top));
        if (p.caption) {
            // Captions size themselves to their text, ending before the field beside them.
            EXPECT_GT(r.right, r.left);
            // 190 is the left edge of both `vtarvo` and `Edit1`, the fields to the right of the
            // two labels.
            EXPECT_LE(r.right, scaled(190));
            // A caption may wrap, so its height has to be a whole number of lines: at scale 1, 13
            // and 26 pass but 20 does not.
            EXPECT_EQ((r.bottom - r.top) % scaled(p.height), 0);
        } else {
            EXPECT_EQ(r.right - r.left, scaled(p.width));
            EXPECT_EQ(r.bottom - r.top, scaled(p.height));
        }
    }
    EXPECT_EQ(form.text(), L"Form1");
    RECT client{};
    GetClientRect(form.handle(), &client);
    EXPECT_EQ(client.right, scaled(642));
    EXPECT_EQ(client.bottom, scaled(235));
    std::wstring label1 = form.Label1->text(), label2 = form.Label2->text();
    // A wrapped caption holds line breaks; turning them into spaces lets one expected text fit
    // whether it wraps or not.
    std::replace(label1.begin(), label1.end(), L'\n', L' ');
    std::replace(label2.begin(), label2.end(), L'\n', L' ');
    EXPECT_EQ(label1, L"Verzeichnis tarvo\\connect w\u00e4hlen:");
    EXPECT_EQ(label2, L"Neue Nummer f\u00fcr KIM-Clientmodul:");
    EXPECT_EQ(form.AdvGlowButton1->text(), L"Verbinden");
    EXPECT_EQ(form.AdvGlowButton2->text(), L"Aktualisieren");
    EXPECT_EQ(form.AdvGlowButton3->text(), L"Beenden");
    EXPECT_EQ(form.Edit1->text(), L"1");
    EXPECT_TRUE(form.vtarvo->text().empty());
    EXPECT_EQ(rows(form), 0);
    EXPECT_FALSE(form.vais.connected());
    EXPECT_FALSE(form.q1ais.active());

    // The whole window, its frame included, centred on its screen, never
    // above or left of the work area.
    form.show();
    RECT frame{};
    GetWindowRect(form.handle(), &frame);
    MONITORINFO monitor{};
    // GetMonitorInfoW needs the size filled in beforehand and fails without it.
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(form.handle(), MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& screen = monitor.rcMonitor;
    // Centred on the full monitor, then held back by the work area. A frame 1000 wide on a screen
    // 1024 wide would start at 12; with a taskbar taking the left 60 pixels it starts at 60
    // instead.
    EXPECT_EQ(
        frame.left,
        std::max<LONG>(screen.left + (screen.right - screen.left - (frame.right - frame.left)) / 2,
                       monitor.rcWork.left));
    EXPECT_EQ(
        frame.top,
        std::max<LONG>(screen.top + (screen.bottom - screen.top - (frame.bottom - frame.top)) / 2,
                       monitor.rcWork.top));
    EXPECT_EQ(GetFocus(), form.vtarvo->editHandle());
}

TEST(Win32Window, ConnectListUpdateAndRestartPrompt) {
    DialogScript dialogs;
    ListedWindow w(6);
    // The message after `<<` is evaluated only when the assertion fails, so `boxes[0]` is not
    // touched while the list is empty.
    ASSERT_TRUE(dialogs->boxes.empty()) << widgets::win32::utf8Text(dialogs->boxes[0].text);
    EXPECT_EQ(rows(w.form), 6);
    // List column 0 is not a field; the fields start at column 1, which is why `cellText` adds one
    // to its column as well.
    EXPECT_EQ(headerTitle(w.form, 1), L"acc_mail");
    EXPECT_EQ(headerTitle(w.form, 2), L"acc_cmid");

    // The dollar sign marks a hexadecimal number: 1 * 16 + 10 = 26, the value expected in the file
    // below.
    w.form.Edit1->setText(L"$1A");
    w.form.AdvGlowButton2->click();
    pump();
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, L"information");
    EXPECT_EQ(dialogs->boxes[0].title, TApplication::title());
    EXPECT_EQ(dialogs->boxes[0].text, L"Bitte Tarvo neu starten.");
    // The update ends by disconnecting and emptying the grid, so the new numbers can only be
    // checked in the stored table.
    EXPECT_EQ(rows(w.form), 0);
    EXPECT_FALSE(w.form.vais.connected());
    // Round brackets matter here: they make six elements of 26, where braces would make the two
    // elements 6 and 26.
    EXPECT_EQ(storedCmids(w.dir.path()), std::vector<std::int64_t>(6, 26));
}

TEST(Win32Window, FailuresShowInTheErrorBox) {
    DialogScript dialogs;
    test::TempDir dir;
    TForm1 form;
    form.show();
    // The temporary directory exists but this folder inside it is not created, so connecting has
    // to fail.
    const std::wstring missing = (dir / "fehlt").wstring();
    form.vtarvo->setText(missing);
    form.AdvGlowButton1->click();
    // The form is still unconnected at this point, yet the box expected for this click is about
    // the number and not about the connection.
    form.Edit1->setText(L"12a");
    form.AdvGlowButton2->click();
    pump();
    // An assertion rather than an expectation, because the lines below index both boxes.
    ASSERT_EQ(dialogs->boxes.size(), 2u);
    EXPECT_EQ(dialogs->boxes[0].kind, L"error");
    EXPECT_EQ(dialogs->boxes[0].title, TApplication::title());
    EXPECT_EQ(dialogs->boxes[0].text,
              L"Das Datenverzeichnis \u201E" + missing + L"\u201C wurde nicht gefunden.");
    EXPECT_EQ(dialogs->boxes[1].text, L"''12a'' ist kein g\u00fcltiger Integer-Wert.");
    EXPECT_TRUE(IsWindow(form.handle()));  // the window stays
}

TEST(Win32Window, F4AndTheBrowseButtonOpenTheFolderChooserBelowTheField) {
    DialogScript dialogs;
    TForm1 form;
    form.show();
    // `key` sends only the key itself, while Ctrl is read from the thread's keyboard state;
    // clearing it makes this a plain F4 whatever was held earlier.
    holdControl(false);
    // Used in order: F4 gets the folder, the browse button gets the empty answer that stands for
    // Cancel.
    dialogs->directoryAnswers = {L"C:\\Tarvo\\Daten", std::nullopt};
    key(form.vtarvo->editHandle(), VK_F4);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, L"chooser");
    EXPECT_EQ(dialogs->boxes[0].title, L"Select Directory");
    // An empty field: the current directory.
    std::wstring current(GetCurrentDirectoryW(0, nullptr), L'\0');
    // The first call returns the size with the terminating null, the second the length without it,
    // so this trims the text: for C:\Work, 8 and then 7.
    current.resize(GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data()));
    EXPECT_EQ(dialogs->boxes[0].text, current);
    RECT field{};
    GetWindowRect(form.vtarvo->handle(), &field);
    // Both sides are screen coordinates: the chooser's top left corner meets the field's bottom
    // left corner.
    EXPECT_EQ(dialogs->chooserTopLeft.x, field.left);
    EXPECT_EQ(dialogs->chooserTopLeft.y, field.bottom);
    EXPECT_EQ(form.vtarvo->text(), L"C:\\Tarvo\\Daten");
    // Cancelling keeps the text; the button opens the chooser at the field's folder.
    form.vtarvo->browseButton().click();
    ASSERT_EQ(dialogs->boxes.size(), 2u);
    EXPECT_EQ(dialogs->boxes[1].text, L"C:\\Tarvo\\Daten");
    EXPECT_EQ(form.vtarvo->text(), L"C:\\Tarvo\\Daten");
}

TEST(Win32Window, CtrlDelAsksFirstAndAbbrechenKeepsTheRow) {
    DialogScript dialogs;
    ListedWindow w(3);
    const HWND list = w.list;
    // The first question is declined and the second accepted, so the same keystroke is seen both
    // keeping and deleting the row.
    dialogs->confirmAnswers = {false, true};
    holdControl(true);
    key(list, VK_DELETE);
    // Released right after the key, since the state persists and later keys would otherwise count
    // as Ctrl combinations.
    holdControl(false);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, L"confirm");
    EXPECT_EQ(dialogs->boxes[0].title, L"Best\u00e4tigen");
    EXPECT_EQ(dialogs->boxes[0].text, L"Datensatz l\u00f6schen?");
    EXPECT_EQ(rows(w.form), 3);
    EXPECT_EQ(storedCmids(w.dir.path()).size(), 3u);
    holdControl(true);
    key(list, VK_DELETE);
    holdControl(false);
    EXPECT_EQ(dialogs->boxes.size(), 2u);
    EXPECT_EQ(rows(w.form), 2);
    // `storedCmids` skips records marked as deleted, so this holds whether or not the record still
    // takes up space in the file.
    EXPECT_EQ(storedCmids(w.dir.path()).size(), 2u);
}

TEST(Win32Window, ClosingWritesNoPendingEdit) {
    DialogScript dialogs;
    // "Beenden" with the cell editor open; the close box with a filled-in new row.
    for (const bool byBeenden : {true, false}) {
        SCOPED_TRACE(byBeenden ? "Beenden" : "close box");
        ListedWindow w(2);
        // Taken after listing but before typing. Comparing whole files also catches a change to
        // the header or an appended record, which the values alone might not show.
        const auto before = test::readFile(w.dir / "kom_acc.dbf");
        if (byBeenden) {
            key(w.list, VK_RIGHT);  // acc_cmid
            type(L"9");
            ASSERT_NE(GetFocus(), w.list);  // the cell's editor
            w.form.AdvGlowButton3->click();
        } else {
            key(w.list, VK_INSERT);
            type(L"neu@kim");
            // Enter puts the text into the new row, but the row itself is still unwritten because
            // the focus has not left the grid.
            key(GetFocus(), VK_RETURN);
            ASSERT_EQ(rows(w.form), 3);
            // Sends the command that the title bar's close box produces, so closing takes the
            // window's own route.
            SendMessageW(w.form.handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        pump();
        // The window has to be gone before the files are compared, as a late write during its
        // destruction would count too.
        EXPECT_EQ(w.form.handle(), nullptr);
        EXPECT_EQ(test::readFile(w.dir / "kom_acc.dbf"), before);
    }
    // Checked after both rounds: discarding the edit neither asks nor reports anything.
    EXPECT_TRUE(dialogs->boxes.empty());
}
