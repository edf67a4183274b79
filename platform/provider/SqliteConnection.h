#pragma once
// The SQLite side of a data source; nothing above the provider includes this.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "dbf/table/Value.h"
#include "provider/FoxProModule.h"

namespace kimset::provider {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// An in-memory SQLite database whose tables are the data directory's table
// files, connected as statements name them. It carries out SELECT, INSERT,
// UPDATE and DELETE on those tables and refuses everything else (attaching
// files, VACUUM, schema changes, transactions, pragmas that set something), so
// that no statement reaches a file outside the data directory. One thread at
// a time may use a connection.
class SqliteConnection {
  public:
    explicit SqliteConnection(ModuleContext context);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    const ModuleContext& context() const { return m_context; }
    sqlite3* db() const { return m_db; }

    // Prepares exactly one statement, connecting the tables it names.
    Statement prepare(const std::string& sql);
    // Binds `parameters` to the statement's "?" markers, in order.
    void bind(sqlite3_stmt* stmt, const std::vector<dbf::Value>& parameters);
    // Throws the connection's current error, in German, for statement `sql`.
    [[noreturn]] void raise(const std::string& sql);

  private:
    static int authorize(void* self, int action, const char* a, const char* b, const char* database,
                         const char* trigger);
    int authorize(int action, const char* a, const char* b);
    void connectTable(const std::string& name);

    ModuleContext m_context;
    sqlite3* m_db = nullptr;
    bool m_connecting = false;  // our own CREATE VIRTUAL TABLE is running
    std::string m_refusal;      // why the authorizer refused the last statement
};

}  // namespace kimset::provider
