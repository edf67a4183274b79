#pragma once
#include <QPointer>
#include <QTableView>

#include "platform/widgets/common/GridEditing.h"

namespace kimset::data {
class TDataSource;
}

namespace kimset::widgets::qt {

class DataSetModel;

// A grid on a TDataSource: in-place editing, Ins inserts a row, moving down
// past the last row (or tabbing past its last cell) appends one, Ctrl+Del
// deletes the current row after a confirmation. Tab and Shift+Tab stay inside
// the grid. An inserted row left unchanged is dropped when the grid loses the
// focus. A refused change keeps the row and what was typed, until it is
// written or Esc drops it. Closing the window drops a pending change, as does
// closing the data set. The titles hot-track; the current cell is highlighted
// only while the grid has the focus. Empty and inert while the data set is closed.
class TDBGrid : public QTableView {
    Q_OBJECT
  public:
    explicit TDBGrid(QWidget* parent = nullptr);

    void setDataSource(data::TDataSource* source);
    data::TDataSource* dataSource() const;
    void setTitleFont(const QFont& font);
    // True while the focus is in the grid or its in-place editor, also while
    // another window is active.
    bool holdsFocus() const;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

  private:
    void moveByTab(bool forward);
    // Carries out what a key does; false when the key is left to the table view.
    bool carryOut(const GridEditing::Step& step);
    void selectCell(int row, int column);
    // Closes the in-place editor without writing what it holds.
    void discardEditor();
    void watchWindow();
    void showCurrentCell();

    DataSetModel* m_model;
    QPointer<QWidget> m_window;  // whose closing drops a pending change
};

}  // namespace kimset::widgets::qt
