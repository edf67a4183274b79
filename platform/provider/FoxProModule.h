#pragma once
// The SQLite side of the provider; nothing above the provider includes this.
#include <sqlite3.h>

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

// Registers the module "foxpro": CREATE VIRTUAL TABLE t USING foxpro('file.dbf')
// exposes the table file in the context's directory. `context` must outlive `db`.
int registerFoxProModule(sqlite3* db, ModuleContext* context);

// Carries out `UPDATE table SET column = value` without WHERE, with deleted
// rows hidden, as one whole-column fill of the engine instead of row by row.
// Returns the number of records written, or nothing when the table or the
// column is not found (the statement then runs through SQLite and fails
// there as usual). Throws ProviderError with the engine's message.
std::optional<std::int64_t> fillColumn(const ModuleContext& context, const std::string& table,
                                       const std::string& column, sqlite3_value* value);

}  // namespace kimset::provider
