#include "platform/provider/ColumnFillPlanner.h"

#include "platform/provider/SqlIdentifier.h"
#include "platform/provider/SqliteConnection.h"

namespace kimset::provider {

namespace {

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Prepared and run to its end; false when SQLite refuses or fails it.
bool run(sqlite3* db, const std::string& sql, const std::vector<dbf::Value>& parameters = {}) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK)
        return false;
    const Statement stmt(raw);
    if (!stmt || sqlite3_bind_parameter_count(raw) != static_cast<int>(parameters.size()))
        return false;
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (bindValue(raw, static_cast<int>(i) + 1, parameters[i]) != SQLITE_OK) return false;
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

}  // namespace

ColumnFillPlanner::ColumnFillPlanner(const ModuleContext& context, int lengthLimit)
    : m_context(context), m_lengthLimit(lengthLimit) {}

std::optional<ColumnFill> ColumnFillPlanner::plan(const StatementFacts& facts,
                                                  const std::string& sql,
                                                  const std::vector<dbf::Value>& parameters) const {
    // A fill writes every record not marked deleted: the rows SQL sees only
    // while deleted records are hidden.
    if (facts.updates.size() != 1 || facts.readsRows || facts.callsFunctions ||
        facts.insertsOrDeletes || facts.selects != 0 || m_context.readOnly ||
        !m_context.hideDeleted)
        return std::nullopt;
    const auto& [table, column] = *facts.updates.begin();
    const auto target = fillTarget(m_context, table, column);
    if (!target) return std::nullopt;
    return standIn(table, *target, sql, parameters);
}

std::optional<ColumnFill> ColumnFillPlanner::standIn(
    const std::string& table, const FillTarget& target, const std::string& sql,
    const std::vector<dbf::Value>& parameters) const {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(":memory:", &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
    if (opened != SQLITE_OK) return std::nullopt;
    sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, m_lengthLimit);
    // Columns without a type: SQLite hands a virtual table the values of an
    // UPDATE without applying an affinity, and keeps them so here too.
    std::string schema;
    for (const auto& name : target.columns)
        schema += (schema.empty() ? "" : ", ") + sqlIdentifier(name);
    const std::string name = sqlIdentifier(table);
    if (!run(raw, "CREATE TABLE " + name + "(" + schema + ")") ||
        !run(raw, "INSERT INTO " + name + " DEFAULT VALUES") || !run(raw, sql, parameters) ||
        sqlite3_changes(raw) != 1)
        return std::nullopt;
    sqlite3_stmt* read = nullptr;
    const std::string select =
        "SELECT " + sqlIdentifier(target.columns[target.column]) + " FROM " + name;
    if (sqlite3_prepare_v2(raw, select.c_str(), -1, &read, nullptr) != SQLITE_OK)
        return std::nullopt;
    const Statement stmt(read);
    if (sqlite3_step(read) != SQLITE_ROW) return std::nullopt;
    ColumnFill fill{table, target.column, {}};
    fill.value.reset(sqlite3_value_dup(sqlite3_column_value(read, 0)));
    if (!fill.value) return std::nullopt;
    return fill;
}

}  // namespace kimset::provider
