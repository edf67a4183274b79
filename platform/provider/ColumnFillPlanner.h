#pragma once
// The SQLite side of the provider; nothing above the provider includes this.
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbf/core/Value.h"
#include "platform/provider/FoxProModule.h"
#include "platform/provider/StatementFacts.h"

namespace kimset::provider {

struct ValueDeleter {
    void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};

// An UPDATE that gives one column of a table one value in every row: the
// engine writes it in one pass instead of row by row.
struct ColumnFill {
    std::string table;  // connected, lower case
    int column = -1;    // among the table's columns
    std::unique_ptr<sqlite3_value, ValueDeleter> value;
};

// The one place that decides whether a statement is a whole-column write.
// SQLite says it: by its authorizer (the statement's facts), the statement
// updates one column of one table to a value that reads no row, under a
// condition that reads no row, calls no function and selects nothing; and,
// run over one stand-in row of that table's columns in a database of its
// own, it updates that row, so its condition holds, with the value it would
// hand the table.
class ColumnFillPlanner {
  public:
    // `lengthLimit` is the data source's longest value, which the stand-in
    // run keeps too.
    ColumnFillPlanner(const ModuleContext& context, int lengthLimit);

    // The fill `sql` (with `parameters`, as bound) is, or nothing when it is
    // none, or the table or column cannot be filled so (then it runs row by row).
    std::optional<ColumnFill> plan(const StatementFacts& facts, const std::string& sql,
                                   const std::vector<dbf::Value>& parameters) const;

  private:
    // The value `sql` gives `target`'s column in the one stand-in row of
    // `table`, or nothing when it updates no row.
    std::optional<ColumnFill> standIn(const std::string& table, const FillTarget& target,
                                      const std::string& sql,
                                      const std::vector<dbf::Value>& parameters) const;

    const ModuleContext& m_context;
    int m_lengthLimit;
};

}  // namespace kimset::provider
