#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/provider/DataSource.h"

namespace kimset::provider {

// The structural indexes of a data source's tables: checked against their
// records, and rebuilt where they differ. Works on the table files alone,
// beside any SQL session on the same directory.
class IndexService {
  public:
    explicit IndexService(DataSource source);

    // What a check or a rebuild found in one tag.
    struct TagReport {
        enum class State {
            Consistent,    // its entries are what the records give
            Rebuilt,       // built anew from the records (rebuild only)
            Damaged,       // `detail` names the first record and key that differ
            NotCheckable,  // `detail` says why: an expression not evaluated, or
                           // what is still wrong after a rebuild left it alone
        };
        std::string tag;
        State state = State::Consistent;
        std::string detail;
    };
    // Per table file: what stopped the whole table (it cannot be opened, its
    // index is missing), or a report per tag (none for a table without an index).
    struct TableReport {
        std::string table;  // the file's name, "kom_acc.dbf"
        std::optional<std::string> problem;
        std::vector<TagReport> tags;
    };

    // Checks the structural index of the named table (with or without its
    // extension), or of every table of the directory, reading only.
    std::vector<TableReport> checkIndexes(const std::string& table = "");

    // Rebuilds the tags of the structural index of the named table, or of
    // every table, from its records, as the host's REINDEX does: under the
    // table's and the index's locks, each new tree in free and new pages and
    // switched to once it is on the disk. A tag whose expression is not
    // evaluated is left as it is. Throws LockRefused where the host holds a
    // lock, ProviderError under Mode=Read.
    std::vector<TableReport> rebuildIndexes(const std::string& table = "");

  private:
    // The table files a check or rebuild works on: the named one, or every one.
    std::vector<std::filesystem::path> tableFiles(const std::string& table) const;

    DataSource m_source;
};

}  // namespace kimset::provider
