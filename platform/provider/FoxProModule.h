#pragma once
// The SQLite side of the provider; nothing above the provider includes this.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kimset::provider {

struct FoxTable;
struct FoxCursor;

// What SQLite's planner asked of the tables while it prepared the statement
// last prepared.
struct ScanPlan {
    bool distinct = false;  // DISTINCT or GROUP BY over a table's rows
    bool ordered = false;   // ORDER BY over a table's rows
};

// What the tables of one data source share: where they are, how they are
// opened, which are connected (by lower-case name) and which scans are open.
struct ModuleContext {
    std::filesystem::path directory;
    bool readOnly = false;
    bool hideDeleted = true;
    std::map<std::string, FoxTable*> tables;
    std::vector<FoxCursor*> cursors;
    ScanPlan plan;
    // The engine's message of the last failure a table reported; SQLite
    // passes it on as its error message.
    std::string engineError;
    // Whether that failure was a lock another program holds.
    bool engineLocked = false;
};

// Makes the table file `file` the table `name` of `db`, in its main schema,
// as SQLite's eponymous virtual tables are: connected when a statement first
// names it, never created or dropped. `context` must outlive `db`.
int registerFoxProTable(sqlite3* db, ModuleContext* context, const std::string& name,
                        const std::filesystem::path& file);

// The record the one open scan of the data source is on, when exactly one is
// open and it stands on a record; nothing otherwise.
std::optional<std::int64_t> soleScanRecord(const ModuleContext& context);

// The columns of the connected table `table` as SQL names them, and which of
// them is `column`, where a whole-column fill can write it: the table open
// for writing, the column no memo (a memo is placed per record). Nothing
// otherwise.
struct FillTarget {
    std::vector<std::string> columns;
    int column = -1;
};
std::optional<FillTarget> fillTarget(const ModuleContext& context, const std::string& table,
                                     const std::string& column);

// Writes `value` into the column numbered `column` of the connected table
// `table`, in every record not marked deleted, in one pass of the engine.
// Returns the number of records written. Throws LockRefused or
// ProviderError with the engine's message.
std::int64_t fillColumn(ModuleContext& context, const std::string& table, int column,
                        sqlite3_value* value);

}  // namespace kimset::provider
