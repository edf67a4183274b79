#include "platform/widgets/common/GridEditing.h"

#include <algorithm>
#include <vector>

#include "platform/data/TADOQuery.h"
#include "platform/data/TDataSource.h"

namespace kimset::widgets {

using data::DataSetEvent;
using data::TADOQuery;

GridEditing::~GridEditing() { setDataSource(nullptr); }

void GridEditing::setDataSource(data::TDataSource* source,
                                std::function<void(DataSetEvent, int)> view) {
    if (m_source) m_source->removeListener(m_listener);
    m_source = source;
    m_view = std::move(view);
    m_typedColumns.clear();
    if (m_source)
        m_listener = m_source->addListener(
            [this](DataSetEvent event, int row) { dataSetChanged(event, row); });
}

void GridEditing::dataSetChanged(DataSetEvent event, int row) {
    const TADOQuery* q = openDataSet();
    // Opened, closed, written or dropped: nothing typed is pending any more.
    if (event == DataSetEvent::Opened || event == DataSetEvent::Closed ||
        (event == DataSetEvent::StateChanged && (!q || q->state() == TADOQuery::State::Browse)))
        m_typedColumns.clear();
    // The rows an editor stood on are gone with the list.
    if (event == DataSetEvent::Opened || event == DataSetEvent::Closed) m_cellEditorOpen = false;
    if (m_view) m_view(event, row);
}

TADOQuery* GridEditing::openDataSet() const {
    TADOQuery* q = m_source ? m_source->dataSet() : nullptr;
    return q && q->active() && m_source->enabled() ? q : nullptr;
}

int GridEditing::rowCount() const {
    const TADOQuery* q = openDataSet();
    return q ? q->recordCount() : 0;
}

int GridEditing::columnCount() const {
    const TADOQuery* q = openDataSet();
    return q ? q->fieldCount() : 0;
}

std::string GridEditing::title(int column) const {
    const TADOQuery* q = openDataSet();
    return q && column >= 0 && column < q->fieldCount() ? q->fieldName(column) : std::string();
}

std::string GridEditing::cellText(int row, int column) const {
    const TADOQuery* q = openDataSet();
    if (!q || row < 0 || row >= q->recordCount() || column < 0 || column >= q->fieldCount())
        return {};
    return dbf::toDisplayText(q->value(row, column));
}

std::string GridEditing::indicator(int row) const {
    const TADOQuery* q = openDataSet();
    if (!q || row != q->current()) return {};
    if (q->state() == TADOQuery::State::Insert) return "*";
    if (q->state() == TADOQuery::State::Edit || m_cellEditorOpen) return "I";
    return "\u25B6";
}

bool GridEditing::editable() const {
    const TADOQuery* q = openDataSet();
    return q && q->canModify() && m_source->autoEdit();
}

bool GridEditing::canDelete() const {
    const TADOQuery* q = openDataSet();
    return q && q->canModify() && q->recordCount() > 0;
}

void GridEditing::postKeepingInput() {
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

void GridEditing::setCellText(int row, int column, const std::string& text) {
    TADOQuery* q = openDataSet();
    if (!q || row < 0 || row >= q->recordCount() || column < 0 || column >= q->fieldCount()) return;
    const bool unchanged = text == cellText(row, column);
    if (unchanged && (row != q->current() || q->state() == TADOQuery::State::Browse)) return;
    if (row != q->current()) {
        postKeepingInput();
        q->setCurrent(row);
    }
    if (!unchanged) {
        q->setFieldValue(column, text.empty() ? dbf::Value(dbf::Null{}) : dbf::Value(text));
        m_typedColumns.insert(column);
    }
    if (q->state() == TADOQuery::State::Edit) postKeepingInput();
}

void GridEditing::insertRow() {
    TADOQuery* q = openDataSet();
    if (!q || !q->canModify()) return;
    postKeepingInput();
    q->insert();
}

void GridEditing::appendRow() {
    TADOQuery* q = openDataSet();
    if (!q || !q->canModify()) return;
    postKeepingInput();
    q->append();
}

void GridEditing::deleteCurrent() {
    if (!canDelete()) return;
    openDataSet()->deleteCurrent();
}

bool GridEditing::cancelPending() {
    TADOQuery* q = openDataSet();
    if (!q || q->state() == TADOQuery::State::Browse) return false;
    q->cancel();
    return true;
}

int GridEditing::moveTo(int row) {
    TADOQuery* q = openDataSet();
    if (!q) return -1;
    if (row != q->current()) {
        postKeepingInput();
        q->setCurrent(row);
    }
    return q->current();
}

void GridEditing::leave() {
    TADOQuery* q = openDataSet();
    if (!q) return;
    if (q->state() == TADOQuery::State::Insert && !q->modified())
        q->cancel();
    else
        postKeepingInput();
}

GridEditing::Step GridEditing::stepFor(Key key, Modifiers modifiers, const Place& place) {
    using Action = Step::Action;
    const bool plain = !modifiers.shift && !modifiers.control && !modifiers.alt;
    const int column = std::max(place.column, 0);
    const bool cells = place.rows > 0 && place.columns > 0;
    switch (key) {
        case Key::Insert:
            return plain ? Step{Action::Insert, place.row, column} : Step{};
        case Key::Delete:
            return modifiers.control && !modifiers.shift && !modifiers.alt
                       ? Step{Action::Delete, place.row, column}
                       : Step{};
        case Key::Escape:
            return place.pending ? Step{Action::Cancel, place.row, column} : Step{};
        case Key::Down:
            if (place.row >= place.rows - 1)
                return plain ? Step{Action::Append, place.rows, column} : Step{Action::Stay};
            return Step{Action::Move, std::max(place.row + 1, 0), column};
        default:
            break;
    }
    if (!cells) return Step{Action::Stay};
    const int row = std::max(place.row, 0);
    switch (key) {
        case Key::Tab:
            if (!modifiers.shift) {
                if (place.column + 1 < place.columns) return {Action::Move, row, place.column + 1};
                if (row + 1 < place.rows) return {Action::Move, row + 1, 0};
                return {Action::Append, place.rows, 0};
            }
            if (place.column > 0) return {Action::Move, row, place.column - 1};
            if (row == 0) return {Action::Stay};
            return {Action::Move, row - 1, place.columns - 1};
        case Key::Up:
            return row > 0 ? Step{Action::Move, row - 1, column} : Step{Action::Stay};
        case Key::Left:
            return column > 0 ? Step{Action::Move, row, column - 1} : Step{Action::Stay};
        case Key::Right:
            return column + 1 < place.columns ? Step{Action::Move, row, column + 1}
                                              : Step{Action::Stay};
        case Key::Home:
            return {Action::Move, modifiers.control ? 0 : row, 0};
        case Key::End:
            return {Action::Move, modifiers.control ? place.rows - 1 : row, place.columns - 1};
        default:
            return {};
    }
}

GridEditing::Step GridEditing::stepFor(Key key, Modifiers modifiers, int column) const {
    const TADOQuery* q = openDataSet();
    Place place;
    if (q)
        place = {q->current(), column, q->recordCount(), q->fieldCount(),
                 q->state() != TADOQuery::State::Browse};
    return stepFor(key, modifiers, place);
}

void GridEditing::discard() {
    if (TADOQuery* q = openDataSet()) q->cancel();
}

void GridEditing::carryOut(const Step& step, const Toolkit& toolkit) {
    using Action = Step::Action;
    data::TADOQuery* q = openDataSet();
    if (!q) return;
    const auto standOnCurrent = [&] { toolkit.select(q->current(), step.column); };
    switch (step.action) {
        case Action::Toolkit:
        case Action::Stay:
            break;
        case Action::Move:
            toolkit.select(step.row, step.column);
            break;
        case Action::Append:
        case Action::Insert:
            if (!q->canModify()) {
                standOnCurrent();
                break;
            }
            toolkit.run([&] {
                if (step.action == Action::Append)
                    appendRow();
                else
                    insertRow();
                standOnCurrent();
            });
            break;
        case Action::Delete:
            if (canDelete() && toolkit.confirmDelete())
                toolkit.run([&] {
                    deleteCurrent();
                    standOnCurrent();
                });
            break;
        case Action::Cancel:
            cancelPending();
            standOnCurrent();
            break;
    }
}

}  // namespace kimset::widgets
