#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/dbf/core/Value.h"
#include "platform/provider/ColumnValue.h"

namespace kimset::provider {

class SqliteConnection;

// The rows of a SELECT as SQLite steps them, one at a time, so that a caller
// that prints them needs no more memory for a million rows than for one. A
// stream must not outlive the data source it came from.
class RowStream {
  public:
    ~RowStream();
    RowStream(RowStream&&) noexcept;
    RowStream& operator=(RowStream&&) noexcept;

    const std::vector<std::string>& columns() const;
    // Steps to the next row; false at the end. Errors are thrown in German.
    bool next();
    // The values of the current row, one per column, made when first asked
    // for after a step.
    const std::vector<dbf::Value>& row() const;
    // Column `i` of the current row without a copy (see ColumnValue): what
    // a caller that prints or keeps the values reads instead of row().
    ColumnValue column(std::size_t i) const;

    // For a stream asked to name its records, when each row is one record of
    // one table, as SQLite says (see the constructor): the table, the column
    // behind each result column, and the record the current row came from.
    // A stream can stop being updatable at a row that turns out to be no
    // record's; then no row of it names a record.
    bool updatable() const;
    const std::string& table() const;
    const std::vector<std::string>& sourceColumns() const;
    std::int64_t record() const;

  private:
    friend class SqlSession;
    RowStream(SqliteConnection& connection, const std::string& sql,
              const std::vector<dbf::Value>& parameters, bool nameRecords);

    struct State;
    std::unique_ptr<State> m;
};

}  // namespace kimset::provider
