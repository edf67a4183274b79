#pragma once
// The SQLite side of a data source; nothing above the provider includes this.
#include <sqlite3.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dbf/core/Value.h"
#include "platform/provider/FoxProModule.h"
#include "platform/provider/StatementFacts.h"

namespace kimset::provider {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// A statement as SQLite prepared it, with what it told about it.
struct Prepared {
    Statement statement;
    StatementFacts facts;
    sqlite3_stmt* get() const { return statement.get(); }
};

// Binds one value to the marker numbered `at`; SQLite's result code.
int bindValue(sqlite3_stmt* stmt, int at, const dbf::Value& value);

// An in-memory SQLite database whose tables are the data directory's table
// files, each in the main schema under its own name. It carries out SELECT,
// INSERT, UPDATE and DELETE on those tables and refuses everything else
// (attaching files, VACUUM, schema changes, transactions, pragmas that set
// something), so that no statement reaches a file outside the data
// directory. One thread at a time may use a connection.
class SqliteConnection {
  public:
    explicit SqliteConnection(ModuleContext context);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    ModuleContext& context() { return m_context; }
    sqlite3* db() const { return m_db; }

    // Prepares exactly one statement.
    Prepared prepare(const std::string& sql);
    // Binds `parameters` to the statement's markers, in order.
    void bind(sqlite3_stmt* stmt, const std::vector<dbf::Value>& parameters);
    // Throws the connection's current error, of statement `sql`, in German.
    [[noreturn]] void raise(const std::string& sql);

  private:
    static int authorize(void* self, int action, const char* a, const char* b, const char* database,
                         const char* trigger);
    // The policy: SQLITE_OK for what may run, SQLITE_DENY (with the reason
    // kept for the refusal) for everything else.
    int enforce(int action, const char* a, const char* b);
    bool isTable(const char* name) const;
    // Makes the directory's table files that are not tables yet tables of the
    // database; false when SQLite refuses one.
    bool registerNewTables();
    // The tables statements have named so far, as they are named.
    std::vector<std::string> connectedTables() const;

    ModuleContext m_context;
    std::set<std::string> m_tableNames;  // registered, lower case
    sqlite3* m_db = nullptr;
    bool m_consulted = false;  // the authorizer was asked about the statement
    StatementFacts m_facts;    // of the statement being prepared
    std::string m_refusal;     // why the authorizer refused the statement
};

}  // namespace kimset::provider
