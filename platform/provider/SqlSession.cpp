#include "platform/provider/SqlSession.h"

#include "platform/provider/ColumnFillPlanner.h"
#include "platform/provider/ConnectionString.h"
#include "platform/provider/SqliteConnection.h"

namespace kimset::provider {

SqlSession::SqlSession(const std::string& connectionString)
    : SqlSession(ConnectionString(connectionString).dataSource()) {}

SqlSession::SqlSession(const DataSource& source) {
    ModuleContext context;
    context.directory = source.directory;
    context.readOnly = source.readOnly;
    context.hideDeleted = source.hideDeleted;
    m_connection = std::make_unique<SqliteConnection>(std::move(context));
}

SqlSession::~SqlSession() = default;

bool SqlSession::returnsRows(const std::string& sql) {
    return sqlite3_column_count(m_connection->prepare(sql).get()) > 0;
}

RowStream SqlSession::stream(const std::string& sql, const std::vector<dbf::Value>& parameters,
                             bool nameRecords) {
    return RowStream(*m_connection, sql, parameters, nameRecords);
}

ExecResult SqlSession::execute(const std::string& sql, const std::vector<dbf::Value>& parameters) {
    const Prepared prepared = m_connection->prepare(sql);
    m_connection->bind(prepared.get(), parameters);
    ModuleContext& context = m_connection->context();
    const ColumnFillPlanner planner(context,
                                    sqlite3_limit(m_connection->db(), SQLITE_LIMIT_LENGTH, -1));
    if (const auto fill = planner.plan(prepared.facts, sql, parameters))
        return {fillColumn(context, fill->table, fill->column, fill->value.get()), 0, true};
    int rc;
    while ((rc = sqlite3_step(prepared.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) m_connection->raise(sql);
    sqlite3* db = m_connection->db();
    return {sqlite3_changes64(db), sqlite3_last_insert_rowid(db)};
}

}  // namespace kimset::provider
