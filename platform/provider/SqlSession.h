#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/core/Value.h"
#include "dbf/index/IndexCheck.h"
#include "provider/ResultSet.h"
#include "provider/RowStream.h"

namespace kimset::provider {

class SqliteConnection;

// An SQL session on a data directory: what a connection string names, opened
// as the FoxPro OLE DB provider opens it. SQL runs on SQLite, whose tables are
// the directory's table files, connected as statements name them.
class SqlSession {
  public:
    explicit SqlSession(const std::string& connectionString);
    ~SqlSession();
    SqlSession(const SqlSession&) = delete;
    SqlSession& operator=(const SqlSession&) = delete;

    // The statement with every parameter marker SQLite finds in it (":name",
    // "?", "?2", "@name", "$name", not those in strings or comments) written
    // as "?", and the markers as they were written, in order.
    struct PositionalStatement {
        std::string text;
        std::vector<std::string> markers;
    };
    PositionalStatement positional(const std::string& sql);
    // True for statements that give rows (SELECT), false for those that change.
    bool returnsRows(const std::string& sql);
    // The rows of a SELECT as they are read, naming their records where they
    // can be changed when asked to; the stream must end before this source.
    RowStream stream(const std::string& sql, const std::vector<dbf::Value>& parameters,
                     bool nameRecords = false);
    // All rows of a SELECT at once, with their records where they can be changed.
    ResultSet query(const std::string& sql, const std::vector<dbf::Value>& parameters);
    ExecResult execute(const std::string& sql, const std::vector<dbf::Value>& parameters);

    // Checks the structural index of the named table, or of every table of the
    // directory: per table file, what stopped the check of the whole table
    // (it cannot be opened, its index is missing), or what each tag holds.
    struct IndexReport {
        std::string table;
        std::optional<std::string> problem;
        std::vector<dbf::TagCheck> tags;
    };
    std::vector<IndexReport> checkIndexes(const std::string& table = "");

    // Rebuilds the tags of the structural index of the named table, or of
    // every table, from its records, as the host's REINDEX does: under the
    // table's and the index's locks, each new tree in free and new pages and
    // switched to once it is on the disk. A tag whose expression is not
    // evaluated is left as it is. Throws LockRefused where the host holds a lock.
    struct TagRebuild {
        enum class Outcome { Consistent, Rebuilt, LeftAlone };
        std::string tag;
        Outcome outcome = Outcome::Consistent;
        std::string detail;  // why a tag was left alone, or what is still wrong
    };
    struct RebuildReport {
        std::string table;
        std::optional<std::string> problem;
        std::vector<TagRebuild> tags;
    };
    std::vector<RebuildReport> rebuildIndexes(const std::string& table = "");

  private:
    // The table files a check or rebuild works on: the named one, or every one.
    std::vector<std::filesystem::path> tableFiles(const std::string& table) const;

    std::unique_ptr<SqliteConnection> m_connection;
};

}  // namespace kimset::provider
