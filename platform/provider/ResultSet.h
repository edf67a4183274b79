#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dbf/Value.h"

namespace kimset::provider {

// The record a result row came from, and a fingerprint of that record's bytes
// as they were read.
struct RowIdentity {
    std::int64_t record = 0;
    std::int64_t version = 0;
    bool operator==(const RowIdentity&) const = default;
};

// The name of every table's hidden column holding the fingerprint of its row.
inline constexpr const char* kVersionColumn = "_version";

// The rows of a SELECT. When the statement is a single-table
// `select columns from table [where ...]` whose columns are that table's own,
// `table` names it and each row carries its record number and version, so that
// the row can be changed later.
struct ResultSet {
    std::vector<std::string> columns;
    std::vector<std::vector<dbf::Value>> rows;
    std::string table;                       // empty when the result cannot be changed
    std::vector<std::string> sourceColumns;  // per result column, when `table` is set
    std::vector<RowIdentity> identities;     // per row, when `table` is set

    bool updatable() const { return !table.empty(); }
};

// What a statement without a result did.
struct ExecResult {
    std::int64_t rowsAffected = 0;
    std::int64_t lastRecord = 0;  // the record number an INSERT appended
};

}  // namespace kimset::provider
