#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/LockPatience.h"
#include "maintenance/RowReceiver.h"

namespace kimset::maintenance {

// What is not about the accounts: any statement on a data directory's tables,
// and the check and rebuild of their indexes.

// Any statement on a directory, "?" markers bound in order to `values`, each
// as text (a numeric column makes a number of it, as SQLite's affinity does).
// The rows of a SELECT go to `out` as they are read, and nothing is returned;
// for any other statement, the number of rows it changed.
std::optional<std::int64_t> runStatement(std::string_view directory, const std::string& sql,
                                         const std::vector<std::string>& values, RowReceiver& out,
                                         std::chrono::milliseconds lockWait = kDefaultLockWait);

// What a check or a rebuild found in one tag of a table's structural index.
struct TagFinding {
    enum class State {
        Consistent,    // its entries are what the records give
        Rebuilt,       // built anew from the records (rebuild only)
        Damaged,       // `detail` names the first record and key that differ
        NotCheckable,  // `detail` says why (an expression KimSet does not evaluate)
    };
    std::string tag;
    State state = State::Consistent;
    std::string detail;
};

// Per table file: what stopped the whole table (it cannot be opened, its
// index is missing), or a finding per tag (none for a table without an index).
struct TableFinding {
    std::string table;  // the file's name, "kom_acc.dbf"
    std::optional<std::string> problem;
    std::vector<TagFinding> tags;
};

// Checks the structural indexes of a directory's tables, or of the table
// `table` (named with or without its extension), against their data, reading only.
std::vector<TableFinding> checkIndexes(std::string_view directory, const std::string& table);

// Rebuilds the tags of those indexes from the records where they differ, as
// the host's REINDEX does, under the host's locks; a tag KimSet cannot
// evaluate is left as it is and found NotCheckable.
std::vector<TableFinding> rebuildIndexes(std::string_view directory, const std::string& table,
                                         std::chrono::milliseconds lockWait = kDefaultLockWait);

// How many interrupted changes this process has rolled back on opening a
// table so far: the host may have seen their values half written.
std::uint64_t interruptedChangesRolledBack();

}  // namespace kimset::maintenance
