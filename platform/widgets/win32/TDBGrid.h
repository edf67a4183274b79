#pragma once
#include <windows.h>

#include <commctrl.h>

#include <string>

#include "platform/widgets/common/GridEditing.h"
#include "platform/widgets/win32/Control.h"

namespace kimset::data {
class TDataSource;
}

namespace kimset::widgets::win32 {

// A grid on a TDataSource, made of the system's list view: one column per
// field behind the record indicator, in-place editing (typing, F2, Enter or
// a double click), Ins inserts a row, moving down past the last row (or
// tabbing past its last cell) appends one, Ctrl+Del deletes the current row
// after a confirmation, Esc drops a pending change. Tab and Shift+Tab stay
// inside the grid. An inserted row left unchanged is dropped when the grid
// loses the focus. A refused change keeps the row and what was typed, until
// it is written or Esc drops it; every rule lives in GridEditing. Empty and
// inert while the data set is closed.
class TDBGrid : public Control {
  public:
    explicit TDBGrid(HWND parent);
    ~TDBGrid() override;

    void setDataSource(data::TDataSource* source);
    data::TDataSource* dataSource() const { return m_editing.dataSource(); }
    void setFont(HFONT font) override;
    void setTitleFont(HFONT font);
    void setBounds(int left, int top, int width, int height) override;
    void setScale(double scale);
    HWND listHandle() const { return m_list; }
    // The current cell's column among the fields (-1 without one).
    int currentColumn() const { return m_column; }
    // True while the focus is in the grid or its in-place editor.
    bool holdsFocus() const;
    // The window closes: the editor and a pending change are dropped.
    void discard();

  protected:
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    static LRESULT CALLBACK listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
    static LRESULT CALLBACK editorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);
    LRESULT notify(NMHDR* header);
    LRESULT customDraw(NMLVCUSTOMDRAW* draw);
    void dataSetChanged(data::DataSetEvent event, int row);
    void rebuildColumns();
    bool keyDown(WPARAM key);
    // Carries out what GridEditing decided a key does.
    void carryOut(const GridEditing::Step& step);
    void selectCell(int row, int column);
    void startEditing(const std::wstring* typed);
    // Closes the editor; `write` hands what it holds to the data set, and
    // `focusList` keeps the focus in the grid. False when the data set refused it.
    bool closeEditor(bool write, bool focusList = true);
    void focusLeft(HWND now);
    void refresh();

    GridEditing m_editing;
    HWND m_list = nullptr;
    HWND m_editor = nullptr;
    int m_editorRow = -1, m_editorColumn = -1;
    bool m_closingEditor = false;
    int m_column = -1;
    HFONT m_font = nullptr;
    double m_scale = 1.0;
    std::wstring m_cellText;  // the text a list view asked for last
};

}  // namespace kimset::widgets::win32
