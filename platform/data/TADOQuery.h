#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DataSetEvent.h"
#include "platform/data/ResultRows.h"
#include "platform/data/TParameters.h"
#include "platform/dbf/core/Value.h"

namespace kimset::data {

class TADOConnection;
class TDataSource;

// A statement on a connection and, when opened, its result rows. The rows of
// a single-table SELECT can be edited, inserted and deleted; each change goes
// to that table's record, found by its record number, and is refused when one
// of the record's columns in the result changed on disk since it was read.
class TADOQuery {
  public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit TADOQuery(TADOConnection* connection = nullptr);
    ~TADOQuery();
    TADOQuery(const TADOQuery&) = delete;
    TADOQuery& operator=(const TADOQuery&) = delete;

    TADOConnection* connection() const { return m_connection; }
    void setConnection(TADOConnection* connection);

    // The statement as lines; the text handed on ends every line with CR LF.
    const std::vector<std::string>& sql() const { return m_lines; }
    std::string sqlText() const;
    // Closes the query and takes the new statement with its parameters,
    // declared by ":name" and found as the provider reads the statement
    // (what else is wrong with it is told when it runs).
    void setSql(std::string_view text);
    TParameters& parameters() { return m_parameters; }

    void open();
    void close();
    bool active() const { return m_state != State::Inactive; }
    // Runs a statement without result; returns the rows affected.
    std::int64_t execSql();

    // The result.
    State state() const { return m_state; }
    int fieldCount() const { return m_rows.columnCount(); }
    const std::string& fieldName(int column) const { return m_rows.columns().at(column); }
    int recordCount() const { return m_rows.rowCount(); }
    dbf::Value value(int row, int column) const { return m_rows.value(row, column); }
    // The same for a text value, without a copy: valid until the rows
    // change. Nothing for a value of any other kind.
    std::optional<std::string_view> text(int row, int column) const {
        return m_rows.text(row, column);
    }
    bool canModify() const { return active() && m_rows.updatable(); }

    // The current row (-1 when there are none); moving away from an edited or
    // inserted row posts it first, an inserted row left unchanged is dropped.
    int current() const { return m_current; }
    void setCurrent(int row);

    void edit();
    // Sets a field of the current row (starting an edit in browse state).
    void setFieldValue(int column, const dbf::Value& value);
    bool modified() const { return m_modified; }
    // Inserts a blank row before the current one, or appends one at the end.
    void insert();
    void append();
    void post();
    void cancel();
    // Deletes the current row from the table.
    void deleteCurrent();

  private:
    friend class TDataSource;
    void addDataSource(TDataSource* source);
    void removeDataSource(TDataSource* source);
    void notify(DataSetEvent event, int row = -1);
    // Finds the statement's parameters and writes each as "?".
    void describe();
    void startInsert(int at);
    void refreshRow(int row);
    std::vector<dbf::Value> readRecord(std::int64_t record);
    std::string whereUnchanged(int row, const std::vector<dbf::Value>& shown,
                               std::vector<dbf::Value>& params) const;
    void requireModifiable() const;

    TADOConnection* m_connection = nullptr;
    std::vector<std::string> m_lines;
    std::string m_providerText;  // the statement with "?" markers; empty until described
    TParameters m_parameters;
    ResultRows m_rows;
    State m_state = State::Inactive;
    int m_current = -1;
    bool m_modified = false;
    std::vector<dbf::Value> m_original;  // the row before the edit
    std::vector<TDataSource*> m_sources;
};

}  // namespace kimset::data
