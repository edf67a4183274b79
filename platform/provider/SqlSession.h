#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/dbf/core/Value.h"
#include "platform/provider/DataSource.h"
#include "platform/provider/ExecResult.h"
#include "platform/provider/RowStream.h"

namespace kimset::provider {

class SqliteConnection;

// An SQL session on a data directory. SQL runs on SQLite, whose tables are
// the directory's table files, connected as statements name them.
class SqlSession {
  public:
    explicit SqlSession(const DataSource& source);
    // The data source a connection string names (ConnectionString::dataSource).
    explicit SqlSession(const std::string& connectionString);
    ~SqlSession();
    SqlSession(const SqlSession&) = delete;
    SqlSession& operator=(const SqlSession&) = delete;

    // True for statements that give rows (SELECT), false for those that change.
    bool returnsRows(const std::string& sql);
    // The rows of a SELECT as they are read, naming their records where they
    // can be changed when asked to; the stream must end before this source.
    RowStream stream(const std::string& sql, const std::vector<dbf::Value>& parameters,
                     bool nameRecords = false);
    ExecResult execute(const std::string& sql, const std::vector<dbf::Value>& parameters);

  private:
    std::unique_ptr<SqliteConnection> m_connection;
};

}  // namespace kimset::provider
