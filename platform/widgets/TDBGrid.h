#pragma once
#include <QTableView>

namespace kimset::data {
class TDataSource;
}

namespace kimset::widgets {

class DataSetModel;

// A grid on a TDataSource: in-place editing, Ins inserts a row, moving down
// past the last row (or tabbing past its last cell) appends one, Ctrl+Del
// deletes the current row after a confirmation. Tab and Shift+Tab stay inside
// the grid. An inserted row left unchanged is dropped when the grid loses the
// focus. Empty and inert while the data set is closed.
class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);

    void setDataSource(data::TDataSource* source);
    data::TDataSource* dataSource() const;
    DataSetModel* dataSetModel() const { return m_model; }
    void setTitleFont(const QFont& font);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;

private:
    void moveByTab(bool forward);
    void appendRow();
    void selectCell(int row, int column);

    DataSetModel* m_model;
};

}  // namespace kimset::widgets
