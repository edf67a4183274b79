#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dbf/core/Value.h"
#include "platform/provider/RowStream.h"

namespace kimset::data {

class TADOConnection;

using ColumnValue = provider::ColumnValue;

// The rows of a statement read forward only, one at a time, as ADO's
// forward-only cursor reads them: a million rows need no more memory than
// one. While it is open its connection counts it as an open result, so the
// connection stays open; it must not outlive the connection.
class ForwardCursor {
  public:
    ForwardCursor(TADOConnection& connection, provider::RowStream rows);
    ~ForwardCursor();
    ForwardCursor(ForwardCursor&& other) noexcept;
    ForwardCursor& operator=(ForwardCursor&&) = delete;

    const std::vector<std::string>& columns() const { return m_rows.columns(); }
    // Steps to the next row; false at the end. Errors are thrown in German.
    bool next() { return m_rows.next(); }
    // The values of the current row, one per column, valid until the next step.
    const std::vector<dbf::Value>& values() const { return m_rows.row(); }
    // Column `i` of the current row without a copy, valid until the next
    // step: for a caller that prints or keeps the rows as they come.
    ColumnValue column(std::size_t i) const { return m_rows.column(i); }

    // For a cursor opened with its records: whether each row is one record
    // of one table, which table and columns, and the current row's record.
    bool updatable() const { return m_rows.updatable(); }
    const std::string& table() const { return m_rows.table(); }
    const std::vector<std::string>& sourceColumns() const { return m_rows.sourceColumns(); }
    std::int64_t record() const { return m_rows.record(); }

  private:
    TADOConnection* m_connection;  // null once moved from
    provider::RowStream m_rows;
};

}  // namespace kimset::data
