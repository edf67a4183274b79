#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kimset::provider {

struct FoxTable;

// What the virtual tables of one data source share: where the tables are, how
// they are opened, and which tables are connected (by lower-case name).
struct ModuleContext {
    std::filesystem::path directory;
    bool readOnly = false;
    bool hideDeleted = true;
    std::map<std::string, FoxTable*> tables;
};

// The record a table's most recently stepped cursor is on, and a fingerprint
// of that record's bytes as they were read.
struct RowIdentity {
    std::int64_t record = 0;
    std::int64_t version = 0;
    bool operator==(const RowIdentity&) const = default;
};

// Registers the module "foxpro": CREATE VIRTUAL TABLE t USING foxpro('file.dbf')
// exposes the table file in the context's directory. `context` must outlive `db`.
int registerFoxProModule(sqlite3* db, ModuleContext* context);

// Where the last cursor stepped on table `name` (lower case) stands.
std::optional<RowIdentity> currentRow(const ModuleContext& context, const std::string& name);

// Carries out `UPDATE table SET column = value` without WHERE, with deleted
// rows hidden, as one whole-column fill of the engine instead of row by row.
// Returns the number of records written, or nothing when the table or the
// column is not found (the statement then runs through SQLite and fails
// there as usual). Throws ProviderError with the engine's message.
std::optional<std::int64_t> fillColumn(const ModuleContext& context, const std::string& table,
                                       const std::string& column, sqlite3_value* value);

// The name of the hidden column holding each row's fingerprint.
inline constexpr const char* kVersionColumn = "_version";

}  // namespace kimset::provider
