#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dbf/core/Value.h"

namespace kimset::provider {

// The rows of a SELECT. When each row is one record of one table (see
// RowStream::updatable), `table` names it and each row carries its record
// number, so that the row can be changed later.
struct ResultSet {
    std::vector<std::string> columns;
    std::vector<std::vector<dbf::Value>> rows;
    std::string table;                       // empty when the result cannot be changed
    std::vector<std::string> sourceColumns;  // per result column, when `table` is set
    std::vector<std::int64_t> records;       // per row, when `table` is set

    bool updatable() const { return !table.empty(); }
};

// What a statement without a result did.
struct ExecResult {
    std::int64_t rowsAffected = 0;
    std::int64_t lastRecord = 0;  // the record number an INSERT appended
    bool wholeColumn = false;     // written as one whole-column fill of the engine
};

}  // namespace kimset::provider
