#include "platform/data/TADOQuery.h"

#include <algorithm>

#include "platform/data/TADOCommand.h"
#include "platform/data/TADOConnection.h"
#include "platform/data/TDataSource.h"
#include "platform/provider/ParameterMarkers.h"
#include "platform/provider/ProviderError.h"
#include "platform/provider/SqlIdentifier.h"
#include "platform/provider/SqlSession.h"

namespace kimset::data {

using provider::ProviderError;
using provider::sqlIdentifier;

namespace {

const char* const kChangedElsewhere =
    "Der Datensatz wurde inzwischen von einem anderen Programm geändert oder gelöscht; "
    "es wurde nichts geschrieben.";

}  // namespace

TADOQuery::TADOQuery(TADOConnection* connection) { setConnection(connection); }

TADOQuery::~TADOQuery() {
    for (TDataSource* s : std::vector<TDataSource*>(m_sources)) s->setDataSet(nullptr);
    setConnection(nullptr);
}

void TADOQuery::setConnection(TADOConnection* connection) {
    if (connection == m_connection) return;
    close();
    if (m_connection) m_connection->detach(this);
    m_connection = connection;
    if (m_connection) m_connection->attach(this);
}

std::string TADOQuery::sqlText() const {
    std::string text;
    for (const auto& line : m_lines) text += line + "\r\n";
    return text;
}

void TADOQuery::setSql(std::string_view text) {
    close();
    m_lines.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start || end < text.size()) m_lines.emplace_back(text.substr(start, end - start));
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    m_parameters.clear();
    m_providerText.clear();
    if (!m_connection) return;
    describe();
    m_connection->releaseIfIdle();
}

void TADOQuery::describe() {
    const provider::ParameterMarkers statement(sqlText());
    m_parameters.declare(statement.markers());
    m_providerText = statement.positional();
}

void TADOQuery::open() {
    if (active()) return;
    if (!m_connection) throw ProviderError("Die Abfrage hat keine Verbindung.");
    if (m_lines.empty()) throw ProviderError("Die Abfrage hat keine SQL-Anweisung.");
    try {
        if (m_providerText.empty()) describe();
        TADOCommand command(*m_connection, m_providerText);
        command.setParameters(m_parameters.markerValues());
        // The rows are read forward once and kept, each with its record.
        ForwardCursor rows = command.open(true);
        m_rows.reset(rows.columns(), rows.table(), rows.sourceColumns());
        while (rows.next()) m_rows.append(rows, rows.record());
        m_rows.appendsDone();
        if (!rows.updatable()) m_rows.forgetRecords();
        // Counted before the cursor closes, so that the connection stays open.
        m_connection->resultOpened();
    } catch (...) {
        m_rows.reset({});
        m_connection->releaseIfIdle();
        throw;
    }
    m_state = State::Browse;
    m_current = m_rows.rowCount() == 0 ? -1 : 0;
    m_modified = false;
    notify(DataSetEvent::Opened);
}

void TADOQuery::close() {
    if (!active()) return;
    m_rows.reset({});
    m_state = State::Inactive;
    m_current = -1;
    m_modified = false;
    notify(DataSetEvent::Closed);
    if (m_connection) m_connection->resultClosed();
}

std::int64_t TADOQuery::execSql() {
    if (!m_connection) throw ProviderError("Die Abfrage hat keine Verbindung.");
    if (m_lines.empty()) throw ProviderError("Die Abfrage hat keine SQL-Anweisung.");
    try {
        if (m_providerText.empty()) describe();
        const auto result =
            m_connection->openOnDemand().execute(m_providerText, m_parameters.markerValues());
        m_connection->releaseIfIdle();
        return result.rowsAffected;
    } catch (...) {
        m_connection->releaseIfIdle();
        throw;
    }
}

void TADOQuery::requireModifiable() const {
    if (!canModify()) throw ProviderError("Die Daten dieser Abfrage können nicht geändert werden.");
}

void TADOQuery::setCurrent(int row) {
    if (!active() || row == m_current || row < 0 || row >= recordCount()) return;
    if (m_state == State::Insert && !m_modified) {
        const int dropped = m_current;
        cancel();
        if (row > dropped) --row;
    } else if (m_state != State::Browse) {
        post();
    }
    m_current = row;
    notify(DataSetEvent::CurrentChanged, row);
}

void TADOQuery::edit() {
    requireModifiable();
    if (m_state != State::Browse || m_current < 0) return;
    m_original = m_rows.row(m_current);
    m_state = State::Edit;
    m_modified = false;
    notify(DataSetEvent::StateChanged, m_current);
}

void TADOQuery::setFieldValue(int column, const dbf::Value& value) {
    if (m_state == State::Browse) edit();
    if (m_current < 0 || column < 0 || column >= fieldCount()) return;
    m_rows.setValue(m_current, column, value);
    m_modified = true;
    notify(DataSetEvent::RowChanged, m_current);
}

void TADOQuery::startInsert(int at) {
    notify(DataSetEvent::RowAboutToBeInserted, at);
    m_rows.insert(at, std::vector<dbf::Value>(fieldCount(), dbf::Null{}), 0);
    m_current = at;
    m_state = State::Insert;
    m_modified = false;
    notify(DataSetEvent::RowInserted, at);
    notify(DataSetEvent::StateChanged, at);
}

void TADOQuery::insert() {
    requireModifiable();
    if (m_state == State::Insert && !m_modified) return;
    if (m_state != State::Browse) post();
    startInsert(std::max(m_current, 0));
}

void TADOQuery::append() {
    requireModifiable();
    if (m_state == State::Insert && !m_modified && m_current == recordCount() - 1) return;
    if (m_state == State::Insert && !m_modified) cancel();
    if (m_state != State::Browse) post();
    startInsert(recordCount());
}

std::vector<dbf::Value> TADOQuery::readRecord(std::int64_t record) {
    std::string sql;
    for (const auto& c : m_rows.sourceColumns())
        sql += (sql.empty() ? "SELECT " : ", ") + sqlIdentifier(c);
    sql += " FROM " + sqlIdentifier(m_rows.table()) + " WHERE rowid = ?";
    TADOCommand command(*m_connection, sql);
    command.setParameters({record});
    ForwardCursor found = command.open();
    if (!found.next()) return {};
    return found.values();
}

// The condition that finds the row's record only while every column still
// holds what the row shows: a record changed on disk since is left alone.
std::string TADOQuery::whereUnchanged(int row, const std::vector<dbf::Value>& shown,
                                      std::vector<dbf::Value>& params) const {
    std::string sql = " WHERE rowid = ?";
    params.emplace_back(m_rows.record(row));
    for (int c = 0; c < fieldCount(); ++c) {
        sql += " AND " + sqlIdentifier(m_rows.sourceColumns()[c]) + " IS ?";
        params.push_back(shown[c]);
    }
    return sql;
}

void TADOQuery::refreshRow(int row) {
    auto values = readRecord(m_rows.record(row));
    if (values.empty()) {
        // Gone from the table: gone from the view.
        notify(DataSetEvent::RowAboutToBeRemoved, row);
        m_rows.erase(row);
        if (m_current >= recordCount()) m_current = recordCount() - 1;
        notify(DataSetEvent::RowRemoved, row);
        return;
    }
    m_rows.setRow(row, std::move(values));
    notify(DataSetEvent::RowChanged, row);
}

void TADOQuery::post() {
    if (m_state == State::Edit) {
        const int row = m_current;
        if (!m_modified) {
            m_state = State::Browse;
            notify(DataSetEvent::StateChanged, row);
            return;
        }
        try {
            std::string sql = "UPDATE " + sqlIdentifier(m_rows.table()) + " SET ";
            std::vector<dbf::Value> params;
            for (int c = 0; c < fieldCount(); ++c) {
                if (m_rows.value(row, c) == m_original[c]) continue;
                sql += std::string(params.empty() ? "" : ", ") +
                       sqlIdentifier(m_rows.sourceColumns()[c]) + " = ?";
                params.push_back(m_rows.value(row, c));
            }
            if (!params.empty()) {
                sql += whereUnchanged(row, m_original, params);
                if (m_connection->openOnDemand().execute(sql, params).rowsAffected == 0)
                    throw ProviderError(kChangedElsewhere);
            }
            m_state = State::Browse;
            m_modified = false;
            refreshRow(row);
        } catch (...) {
            // Refused: the view goes back to what the table holds.
            m_rows.setRow(row, m_original);
            m_state = State::Browse;
            m_modified = false;
            try {
                refreshRow(row);
            } catch (const std::exception&) {
                notify(DataSetEvent::RowChanged, row);
            }
            notify(DataSetEvent::StateChanged, m_current);
            throw;
        }
        notify(DataSetEvent::StateChanged, m_current);
    } else if (m_state == State::Insert) {
        const int row = m_current;
        try {
            std::string columns, markers;
            std::vector<dbf::Value> params;
            for (int c = 0; c < fieldCount(); ++c) {
                if (dbf::isNull(m_rows.value(row, c))) continue;
                columns += std::string(params.empty() ? "" : ", ") +
                           sqlIdentifier(m_rows.sourceColumns()[c]);
                markers += std::string(params.empty() ? "" : ", ") + "?";
                params.push_back(m_rows.value(row, c));
            }
            const std::string sql =
                params.empty() ? "INSERT INTO " + sqlIdentifier(m_rows.table()) + " DEFAULT VALUES"
                               : "INSERT INTO " + sqlIdentifier(m_rows.table()) + " (" + columns +
                                     ") VALUES (" + markers + ")";
            const auto done = m_connection->openOnDemand().execute(sql, params);
            m_rows.setRecord(row, done.lastRecord);
            m_state = State::Browse;
            m_modified = false;
            refreshRow(row);
        } catch (...) {
            m_modified = false;
            cancel();
            throw;
        }
        notify(DataSetEvent::StateChanged, m_current);
    }
}

void TADOQuery::cancel() {
    if (m_state == State::Edit) {
        m_rows.setRow(m_current, m_original);
        m_state = State::Browse;
        notify(DataSetEvent::RowChanged, m_current);
    } else if (m_state == State::Insert) {
        const int row = m_current;
        notify(DataSetEvent::RowAboutToBeRemoved, row);
        m_rows.erase(row);
        m_state = State::Browse;
        m_current = std::min(row, recordCount() - 1);
        notify(DataSetEvent::RowRemoved, row);
    } else {
        return;
    }
    m_modified = false;
    notify(DataSetEvent::StateChanged, m_current);
}

void TADOQuery::deleteCurrent() {
    requireModifiable();
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (m_state == State::Edit) cancel();
    const int row = m_current;
    if (row < 0) return;
    try {
        std::vector<dbf::Value> params;
        const std::string sql = "DELETE FROM " + sqlIdentifier(m_rows.table()) +
                                whereUnchanged(row, m_rows.row(row), params);
        if (m_connection->openOnDemand().execute(sql, params).rowsAffected == 0)
            throw ProviderError(kChangedElsewhere);
    } catch (...) {
        try {
            refreshRow(row);
        } catch (const std::exception&) {
        }
        throw;
    }
    notify(DataSetEvent::RowAboutToBeRemoved, row);
    m_rows.erase(row);
    m_current = std::min(row, recordCount() - 1);
    notify(DataSetEvent::RowRemoved, row);
}

void TADOQuery::addDataSource(TDataSource* source) { m_sources.push_back(source); }

void TADOQuery::removeDataSource(TDataSource* source) {
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end());
}

void TADOQuery::notify(DataSetEvent event, int row) {
    for (TDataSource* s : std::vector<TDataSource*>(m_sources)) s->dataSetChanged(event, row);
}

}  // namespace kimset::data
