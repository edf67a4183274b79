#pragma once
#include <functional>
#include <set>
#include <string>

#include "platform/data/DataSetEvent.h"

namespace kimset::data {
class TDataSource;
class TADOQuery;
}  // namespace kimset::data

namespace kimset::widgets {

// The editing rules of a data grid over a TDataSource, whatever draws it:
// one column per field titled with its name, the record indicator, in-place
// edits, Ins, appending past the last row, Ctrl+Del, Esc, moving between rows
// and leaving the grid. A refused change keeps the row with what was typed
// into it, still being edited, so that the user can try again or cancel.
// Failures leave as exceptions (DbfError with its German message) for the
// grid to show; this class shows nothing.
class GridEditing {
  public:
    static constexpr const char* kDeleteTitle = "Best\u00e4tigen";
    static constexpr const char* kDeleteQuestion = "Datensatz l\u00f6schen?";

    // The keys the grid decides on, whichever toolkit reported them; Shift+Tab
    // is Tab with Shift.
    enum class Key { Tab, Insert, Delete, Escape, Up, Down, Left, Right, Home, End, Other };
    struct Modifiers {
        bool shift = false;
        bool control = false;
        bool alt = false;
    };
    // The current cell (row or column -1 when there is none), the size of
    // the list and whether a change of the current row is pending.
    struct Place {
        int row = -1;
        int column = -1;
        int rows = 0;
        int columns = 0;
        bool pending = false;
    };
    // What a key does: left to the toolkit, nothing, a move to a cell, a new
    // row after the last or before the current one (then `column` is the
    // cell to stand on), deleting the current row once the user has
    // confirmed it, or dropping the pending change.
    struct Step {
        enum class Action { Toolkit, Stay, Move, Append, Insert, Delete, Cancel };
        Action action = Action::Toolkit;
        int row = -1;
        int column = -1;
    };
    // The one rule of the grid's keys: Tab and Shift+Tab run through the
    // cells row by row without leaving the grid; Tab past the last cell
    // appends a row, Shift+Tab stops at the first cell. Plain Down on the last
    // row appends one, any other Down there stays. Plain Ins inserts, Ctrl+Del
    // deletes, Esc drops a pending change. The arrows, Home and End move
    // (Ctrl+Home and Ctrl+End to the first and the last row).
    static Step stepFor(Key key, Modifiers modifiers, const Place& place);
    // The same for the open data set, standing in `column`.
    Step stepFor(Key key, Modifiers modifiers, int column) const;
    // What the grid lends to carry a step out in its toolkit: making a cell
    // current, asking kDeleteQuestion, and running a change so that a
    // failure is shown.
    struct Toolkit {
        std::function<void(int row, int column)> select;
        std::function<bool()> confirmDelete;
        std::function<void(const std::function<void()>&)> run;
    };
    // Carries out a step on the open data set; Toolkit steps are the grid's own.
    void carryOut(const Step& step, const Toolkit& toolkit);

    GridEditing() = default;
    ~GridEditing();
    GridEditing(const GridEditing&) = delete;
    GridEditing& operator=(const GridEditing&) = delete;

    // Binds to `source` (or to none); `view` hears every change of the data
    // set after the typed fields have been brought up to date.
    void setDataSource(data::TDataSource* source,
                       std::function<void(data::DataSetEvent, int)> view = {});
    data::TDataSource* dataSource() const { return m_source; }
    // The data set, when one is open; null otherwise.
    data::TADOQuery* openDataSet() const;

    int rowCount() const;
    int columnCount() const;
    std::string title(int column) const;
    std::string cellText(int row, int column) const;
    // The record indicator of a row, the one rule of both grids: a triangle
    // on the current row while browsing, "I" while one of its cells is edited
    // (an editor open on it, or its change not yet written), "*" on a new row;
    // empty for the others. The indicator column is always shown, while no
    // list is open too, in the colour of the grid's titles (its fixed cells).
    std::string indicator(int row) const;
    // The grid's in-place editor opened on a cell of the current row, or closed.
    void setCellEditorOpen(bool open) { m_cellEditorOpen = open; }
    bool editable() const;
    bool canDelete() const;

    // Writes the current row when it is being edited or filled in. A refusal
    // keeps the row with what was typed into it, still being edited, and the
    // error goes on to the caller.
    void postKeepingInput();
    // Puts `text` into a cell (empty text is NULL). A row that exists is
    // written at once, a new row when it is left; moving to another row
    // writes the one left first. The same text again on a row still being
    // edited is another try at writing it.
    void setCellText(int row, int column, const std::string& text);
    // Ins: a new row before the current one; appending: one after the last.
    void insertRow();
    void appendRow();
    // Ctrl+Del once the user has confirmed kDeleteQuestion.
    void deleteCurrent();
    // Esc: drops a pending change; false when there was none.
    bool cancelPending();
    // Makes `row` current, writing the row left first. Leaving an untouched
    // new row drops it, so the row that ends up current is returned.
    int moveTo(int row);
    // The focus left the grid: an untouched new row is dropped, a change written.
    void leave();
    // The window closes: a pending change is dropped, nothing is written.
    void discard();

  private:
    void dataSetChanged(data::DataSetEvent event, int row);

    data::TDataSource* m_source = nullptr;
    int m_listener = -1;
    std::function<void(data::DataSetEvent, int)> m_view;
    std::set<int> m_typedColumns;  // of the row being edited or filled in
    bool m_cellEditorOpen = false;
};

}  // namespace kimset::widgets
