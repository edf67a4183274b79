#include "widgets/DataSetModel.h"

#include <set>
#include <vector>

#include "data/TADOQuery.h"
#include "data/TDataSource.h"
#include "widgets/TApplication.h"

namespace kimset::widgets {

using data::DataSetEvent;
using data::TADOQuery;

DataSetModel::DataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

DataSetModel::~DataSetModel() { setDataSource(nullptr); }

void DataSetModel::setDataSource(data::TDataSource* source) {
    if (m_source) m_source->removeListener(m_listener);
    m_source = source;
    if (m_source)
        m_listener = m_source->addListener(
            [this](DataSetEvent event, int row) { dataSetChanged(event, row); });
    dataSetChanged(DataSetEvent::Opened, -1);
}

TADOQuery* DataSetModel::openDataSet() const {
    TADOQuery* q = m_source ? m_source->dataSet() : nullptr;
    return q && q->active() && m_source->enabled() ? q : nullptr;
}

void DataSetModel::dataSetChanged(DataSetEvent event, int row) {
    TADOQuery* q = openDataSet();
    switch (event) {
        case DataSetEvent::Opened:
        case DataSetEvent::Closed:
            beginResetModel();
            m_rows = q ? q->recordCount() : 0;
            m_columns = q ? q->fieldCount() : 0;
            m_typedColumns.clear();
            endResetModel();
            break;
        case DataSetEvent::RowAboutToBeInserted:
            m_changing = true;
            beginInsertRows({}, row, row);
            return;
        case DataSetEvent::RowInserted:
            ++m_rows;
            endInsertRows();
            m_changing = false;
            break;
        case DataSetEvent::RowAboutToBeRemoved:
            m_changing = true;
            beginRemoveRows({}, row, row);
            return;
        case DataSetEvent::RowRemoved:
            --m_rows;
            endRemoveRows();
            m_changing = false;
            break;
        case DataSetEvent::RowChanged:
            if (row >= 0 && row < m_rows)
                emit dataChanged(index(row, 0), index(row, m_columns - 1));
            break;
        case DataSetEvent::StateChanged:
            // Written or dropped: nothing typed is pending any more.
            if (!q || q->state() == TADOQuery::State::Browse) m_typedColumns.clear();
            break;
        case DataSetEvent::CurrentChanged:
            break;
    }
    if (m_rows > 0) emit headerDataChanged(Qt::Vertical, 0, m_rows - 1);
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_columns;
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    TADOQuery* q = openDataSet();
    if (!q || !index.isValid() || index.row() >= q->recordCount() ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return QString::fromStdString(dbf::toDisplayText(q->value(index.row(), index.column())));
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    TADOQuery* q = openDataSet();
    if (!q || role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal)
        return section < q->fieldCount() ? QString::fromStdString(q->fieldName(section))
                                         : QVariant();
    if (section != q->current()) return QString();
    switch (q->state()) {
        case TADOQuery::State::Edit:
            return QStringLiteral("I");
        case TADOQuery::State::Insert:
            return QStringLiteral("*");
        default:
            return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid()) return f;
    TADOQuery* q = openDataSet();
    if (q && q->canModify() && m_source->autoEdit()) f |= Qt::ItemIsEditable;
    return f;
}

void DataSetModel::postKeepingInput() {
    TADOQuery* q = openDataSet();
    if (!q || q->state() == TADOQuery::State::Browse ||
        (q->state() == TADOQuery::State::Insert && !q->modified()))
        return;
    const TADOQuery::State state = q->state();
    const int row = q->current();
    const int rows = q->recordCount();
    const std::set<int> typedColumns = m_typedColumns;
    std::vector<dbf::Value> typed;
    for (int c = 0; c < q->fieldCount(); ++c) typed.push_back(q->value(row, c));
    try {
        q->post();
    } catch (...) {
        // The data set went back to what the table holds and a refused new
        // row is gone: put the row back with what the user typed, unsaved.
        // Only the typed fields: the others keep what the table holds now.
        if (state == TADOQuery::State::Insert && q->recordCount() == rows - 1) {
            if (row >= q->recordCount()) {
                q->append();
            } else {
                q->setCurrent(row);
                q->insert();
            }
        }
        const bool sameRow =
            q->current() == row && q->recordCount() == rows;  // not gone from the table
        if (sameRow)
            for (const int c : typedColumns)
                if (!(q->value(row, c) == typed[c])) q->setFieldValue(c, typed[c]);
        m_typedColumns = sameRow ? typedColumns : std::set<int>();
        throw;
    }
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    TADOQuery* q = openDataSet();
    if (!q || role != Qt::EditRole || !index.isValid()) return false;
    const bool unchanged = value.toString() == data(index, Qt::EditRole).toString();
    // The same value again on a row still being edited is another try at writing it.
    if (unchanged && (index.row() != q->current() || q->state() == TADOQuery::State::Browse))
        return true;
    bool done = false;
    TApplication::run([&] {
        if (index.row() != q->current()) {
            postKeepingInput();
            q->setCurrent(index.row());
        }
        if (!unchanged) {
            const std::string text = value.toString().toStdString();
            q->setFieldValue(index.column(),
                             text.empty() ? dbf::Value(dbf::Null{}) : dbf::Value(text));
            m_typedColumns.insert(index.column());
        }
        // A row that exists is written at once; a new row when it is left.
        if (q->state() == TADOQuery::State::Edit) postKeepingInput();
        done = true;
    });
    m_lastEditRefused = !done;
    return done;
}

}  // namespace kimset::widgets
