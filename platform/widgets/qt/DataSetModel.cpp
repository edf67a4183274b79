/*
 * Presents GridEditing to Qt views as a table model. Data set events arrive through the callback
 * given to m_editing, and dataSetChanged turns them into Qt's begin/end and changed signals; edits
 * go the other way, from setData to setCellText. The row and column counts are cached and change
 * only along with those signals, because Qt requires the counts to agree with what has been
 * announced.
 */
#include "platform/widgets/qt/DataSetModel.h"

#include "platform/data/TADOQuery.h"
#include "platform/data/TDataSource.h"
#include "platform/widgets/qt/TApplication.h"

namespace kimset::widgets::qt {

using data::DataSetEvent;
using data::TADOQuery;

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

// Detaches while the model's members still exist, since the callback uses them.
DataSetModel::~DataSetModel() { m_editing.setDataSource(nullptr); }

void DataSetModel::setDataSource(data::TDataSource* source) {
    m_editing.setDataSource(source,
                            [this](DataSetEvent event, int row) { dataSetChanged(event, row); });
    // Setting the source does not itself refresh the views, so a full reset is made here. With no
    // source it leaves both counts at 0.
    dataSetChanged(DataSetEvent::Opened, -1);
}

void DataSetModel::dataSetChanged(DataSetEvent event, int row) {
    switch (event) {
        case DataSetEvent::Opened:
        case DataSetEvent::Closed:
            beginResetModel();
            m_rows = m_editing.rowCount();
            m_columns = m_editing.columnCount();
            m_indicatorRow = currentRow();
            endResetModel();
            // The reset makes views read the headers again, so no separate indicator signal is
            // needed.
            return;
        case DataSetEvent::RowAboutToBeInserted:
            m_changing = true;
            // m_rows still holds the old count here; it grows only when RowInserted arrives, which
            // has to follow.
            beginInsertRows({}, row, row);
            return;
        case DataSetEvent::RowInserted:
            ++m_rows;
            // The remembered row moves with its record: an indicator on row 2 is on row 3 after an
            // insertion at 2, and indicatorsChanged then refreshes that row.
            if (m_indicatorRow >= row) ++m_indicatorRow;
            endInsertRows();
            m_changing = false;
            break;
        case DataSetEvent::RowAboutToBeRemoved:
            m_changing = true;
            beginRemoveRows({}, row, row);
            return;
        case DataSetEvent::RowRemoved:
            --m_rows;
            if (m_indicatorRow == row)
                m_indicatorRow = -1;
            else if (m_indicatorRow > row)
                --m_indicatorRow;
            endRemoveRows();
            // Cleared only after endRemoveRows, during which views still adjust their current
            // index.
            m_changing = false;
            break;
        case DataSetEvent::RowChanged:
            if (row >= 0 && row < m_rows)
                emit dataChanged(index(row, 0), index(row, m_columns - 1));
            break;
        case DataSetEvent::StateChanged:
        case DataSetEvent::CurrentChanged:
            break;
    }
    indicatorsChanged();
}

int DataSetModel::currentRow() const {
    const TADOQuery* q = openDataSet();
    return q ? q->current() : -1;
}

void DataSetModel::indicatorsChanged() {
    // Only the current row shows an indicator: the row that showed it and the
    // one that shows it now are all that can have changed.
    const auto changed = [this](int row) {
        if (row >= 0 && row < m_rows) emit headerDataChanged(Qt::Vertical, row, row);
    };
    const int now = currentRow();
    // Announced even when the row is the same, because its sign may have changed, say from the
    // triangle to "I".
    changed(m_indicatorRow);
    if (now != m_indicatorRow) changed(now);
    m_indicatorRow = now;
}

void DataSetModel::setCellEditorOpen(bool open) {
    m_editing.setCellEditorOpen(open);
    indicatorsChanged();
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_columns;
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    // Asks for the live row count, as m_rows can differ from it between the two events of an
    // insertion or removal.
    if (!openDataSet() || !index.isValid() || index.row() >= m_editing.rowCount() ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return QString::fromStdString(m_editing.cellText(index.row(), index.column()));
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!openDataSet() || role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal)
        return section < m_editing.columnCount() ? QString::fromStdString(m_editing.title(section))
                                                 : QVariant();
    return QString::fromStdString(m_editing.indicator(section));
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && m_editing.editable()) f |= Qt::ItemIsEditable;
    return f;
}

// `done` is set only when setCellText returns normally, so a refusal caught by TApplication::run
// yields false. Text that needed no writing counts as done. The early return leaves
// m_lastEditRefused as it was.
bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!openDataSet() || role != Qt::EditRole || !index.isValid()) return false;
    bool done = false;
    TApplication::run([&] {
        m_editing.setCellText(index.row(), index.column(), value.toString().toStdString());
        done = true;
    });
    m_lastEditRefused = !done;
    return done;
}

}  // namespace kimset::widgets::qt
