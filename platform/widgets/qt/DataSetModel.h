#pragma once
#include <QAbstractTableModel>

#include "platform/data/DataSetEvent.h"
#include "platform/widgets/common/GridEditing.h"

namespace kimset::data {
class TDataSource;
class TADOQuery;
}  // namespace kimset::data

namespace kimset::widgets::qt {

// A table model over the data set of a TDataSource: one column per field,
// titled with the field name; the vertical header is the record indicator.
// Edits go to the data set by the grid's editing rules; a refusal shows in
// the error box and keeps what was typed, so that the user can try again or cancel.
class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit DataSetModel(QObject* parent = nullptr);
    ~DataSetModel() override;

    void setDataSource(data::TDataSource* source);
    data::TDataSource* dataSource() const { return m_editing.dataSource(); }
    // The data set, when one is open; null otherwise.
    data::TADOQuery* openDataSet() const { return m_editing.openDataSet(); }
    // The editing rules the grid acts through.
    GridEditing& editing() { return m_editing; }
    // True between the announcement of a row's insertion or removal and its end,
    // while views adjust their current index: no time to act on it.
    bool changing() const { return m_changing; }
    // Writes the current row when it is being edited or filled in. A refusal
    // keeps the row with what was typed into it, still being edited, and the
    // error goes on to the caller.
    void postKeepingInput() { m_editing.postKeepingInput(); }
    // The view's in-place editor opened or closed: the indicator follows.
    void setCellEditorOpen(bool open);
    // True when the last edit through setData was refused.
    bool lastEditRefused() const { return m_lastEditRefused; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  private:
    void dataSetChanged(data::DataSetEvent event, int row);
    int currentRow() const;
    // Announces the record indicators that changed to the views.
    void indicatorsChanged();

    GridEditing m_editing;
    int m_rows = 0;  // as last announced to the views
    int m_columns = 0;
    int m_indicatorRow = -1;  // the row whose indicator the views were last told of
    bool m_changing = false;
    bool m_lastEditRefused = false;
};

}  // namespace kimset::widgets::qt
