#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dbf/Value.h"
#include "provider/FoxProModule.h"
#include "provider/ResultSet.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kimset::provider {

// An open data directory: what a connection string names, opened as the
// FoxPro OLE DB provider opens it. SQL runs on SQLite, whose tables are the
// directory's table files, created as statements name them.
class DataSource {
public:
    explicit DataSource(const std::string& connectionString);
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    const std::filesystem::path& directory() const { return m_context.directory; }
    bool readOnly() const { return m_context.readOnly; }

    // How many "?" markers the statement has.
    int parameterCount(const std::string& sql);
    // True for statements that give rows (SELECT), false for those that change.
    bool returnsRows(const std::string& sql);
    ResultSet query(const std::string& sql, const std::vector<dbf::Value>& parameters);
    ExecResult execute(const std::string& sql, const std::vector<dbf::Value>& parameters);

    // Checks the structural index of the named table, or of every table of the
    // directory: per table file, the first difference or nothing.
    struct IndexReport {
        std::string table;
        std::optional<std::string> problem;
    };
    std::vector<IndexReport> checkIndexes(const std::string& table = "");

private:
    sqlite3_stmt* prepare(const std::string& sql);
    void bind(sqlite3_stmt* stmt, const std::vector<dbf::Value>& parameters);
    bool keepsTableOrder(const std::string& sql);
    // `update <table> set <column> = <value>` without WHERE, carried out in one pass.
    std::optional<ExecResult> fillColumn(const std::string& sql,
                                         const std::vector<dbf::Value>& parameters);
    [[noreturn]] void raise(const std::string& sqliteMessage);

    ModuleContext m_context;
    sqlite3* m_db = nullptr;
};

}  // namespace kimset::provider
