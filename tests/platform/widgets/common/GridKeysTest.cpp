// What a key does in the grid, the same in the Qt and the Win32 window: a
// table of keys, modifiers and cells against the step the grid carries out.
#include <gtest/gtest.h>

#include "platform/widgets/common/GridEditing.h"

using kimset::widgets::GridEditing;
using Key = GridEditing::Key;
using Action = GridEditing::Step::Action;
using Step = GridEditing::Step;

namespace {

struct Case {
    const char* what;
    Key key;
    GridEditing::Modifiers modifiers;
    GridEditing::Place place;
    Step expected;
};

constexpr GridEditing::Modifiers kPlain{};
constexpr GridEditing::Modifiers kShift{true, false, false};
constexpr GridEditing::Modifiers kCtrl{false, true, false};
constexpr GridEditing::Modifiers kAltGr{false, true, true};  // Windows reports Ctrl+Alt

// Three rows of two columns; `pending` when the current row has a change.
constexpr GridEditing::Place at(int row, int column, bool pending = false) {
    return {row, column, 3, 2, pending};
}

const Case kCases[] = {
    {"Tab moves right", Key::Tab, kPlain, at(0, 0), {Action::Move, 0, 1}},
    {"Tab wraps to the next row", Key::Tab, kPlain, at(0, 1), {Action::Move, 1, 0}},
    {"Tab past the last cell appends", Key::Tab, kPlain, at(2, 1), {Action::Append, 3, 0}},
    {"Ctrl+Tab is Tab", Key::Tab, kCtrl, at(2, 1), {Action::Append, 3, 0}},
    {"Tab without a current cell starts at the first",
     Key::Tab,
     kPlain,
     at(-1, -1),
     {Action::Move, 0, 0}},
    {"Shift+Tab moves left", Key::Tab, kShift, at(1, 1), {Action::Move, 1, 0}},
    {"Shift+Tab wraps to the row above", Key::Tab, kShift, at(1, 0), {Action::Move, 0, 1}},
    {"Shift+Tab stops at the first cell", Key::Tab, kShift, at(0, 0), {Action::Stay}},
    {"Tab on an empty list", Key::Tab, kPlain, {-1, -1, 0, 2, false}, {Action::Stay}},

    {"Down moves down", Key::Down, kPlain, at(0, 1), {Action::Move, 1, 1}},
    {"Shift+Down moves down", Key::Down, kShift, at(1, 1), {Action::Move, 2, 1}},
    {"Down past the last row appends", Key::Down, kPlain, at(2, 1), {Action::Append, 3, 1}},
    {"Shift+Down on the last row stays", Key::Down, kShift, at(2, 1), {Action::Stay}},
    {"Ctrl+Down on the last row stays", Key::Down, kCtrl, at(2, 1), {Action::Stay}},
    {"Down on an empty list appends",
     Key::Down,
     kPlain,
     {-1, -1, 0, 2, false},
     {Action::Append, 0, 0}},
    {"Up moves up", Key::Up, kPlain, at(2, 1), {Action::Move, 1, 1}},
    {"Up on the first row stays", Key::Up, kPlain, at(0, 1), {Action::Stay}},
    {"Left stops at the first column", Key::Left, kPlain, at(1, 0), {Action::Stay}},
    {"Right stops at the last column", Key::Right, kPlain, at(1, 1), {Action::Stay}},
    {"Right moves right", Key::Right, kPlain, at(1, 0), {Action::Move, 1, 1}},
    {"Home: first column", Key::Home, kPlain, at(2, 1), {Action::Move, 2, 0}},
    {"Ctrl+Home: first cell", Key::Home, kCtrl, at(2, 1), {Action::Move, 0, 0}},
    {"Ctrl+End: last cell", Key::End, kCtrl, at(0, 0), {Action::Move, 2, 1}},

    {"Ins inserts before the current row", Key::Insert, kPlain, at(1, 1), {Action::Insert, 1, 1}},
    {"Ins on an empty list", Key::Insert, kPlain, {-1, -1, 0, 2, false}, {Action::Insert, -1, 0}},
    {"Shift+Ins is not Ins", Key::Insert, kShift, at(1, 1), {Action::Toolkit}},
    {"Ctrl+Del deletes", Key::Delete, kCtrl, at(1, 1), {Action::Delete, 1, 1}},
    {"Del alone is not Ctrl+Del", Key::Delete, kPlain, at(1, 1), {Action::Toolkit}},
    {"Ctrl+Shift+Del is not Ctrl+Del",
     Key::Delete,
     {true, true, false},
     at(1, 1),
     {Action::Toolkit}},
    {"AltGr+Del is not Ctrl+Del", Key::Delete, kAltGr, at(1, 1), {Action::Toolkit}},
    {"Esc drops a pending change", Key::Escape, kPlain, at(1, 1, true), {Action::Cancel, 1, 1}},
    {"Esc without one is the toolkit's", Key::Escape, kPlain, at(1, 1), {Action::Toolkit}},
    {"Other keys are the toolkit's", Key::Other, kPlain, at(1, 1), {Action::Toolkit}},
};

}  // namespace

TEST(GridKeys, EachKeyTakesTheStepBothWindowsCarryOut) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Step step = GridEditing::stepFor(c.key, c.modifiers, c.place);
        EXPECT_EQ(step.action, c.expected.action);
        if (c.expected.action != Action::Stay && c.expected.action != Action::Toolkit) {
            EXPECT_EQ(step.row, c.expected.row);
            EXPECT_EQ(step.column, c.expected.column);
        }
    }
}
