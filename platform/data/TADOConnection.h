#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/provider/DataSource.h"
#include "platform/provider/IndexService.h"
#include "platform/provider/SqlSession.h"

namespace kimset::data {

class TADOQuery;

// A connection to a data source named by a connection string. Unless told to
// keep its connection, it is opened on demand by each statement and closed
// again whenever no result set of it is open. It never asks for a log-in.
class TADOConnection {
  public:
    TADOConnection();
    ~TADOConnection();

    const std::string& connectionString() const { return m_connectionString; }
    // Replaces the string (left alone when equal); an open connection is closed first.
    void setConnectionString(const std::string& text);
    // False (the window's setting) closes the connection whenever it is idle.
    void setKeepConnection(bool keep) { m_keepConnection = keep; }

    bool connected() const { return m_source.has_value(); }
    // True opens the data source through the provider (errors carry its
    // message); false closes it, and does nothing when it is closed. The SQL
    // session on it is started by its first statement.
    void setConnected(bool connected);

    // The provider's service for the structural indexes of the data source's
    // tables (IndexService), on the connection opened on demand.
    using IndexReport = provider::IndexService::TableReport;
    std::vector<IndexReport> checkIndexes(const std::string& table);
    std::vector<IndexReport> rebuildIndexes(const std::string& table);

    // A value written so that the provider reads it back as it is (quoted
    // only when it holds ";" or a quote).
    static std::string quoteValue(std::string_view value);
    // How many interrupted changes this process has rolled back on opening a
    // table so far.
    static std::uint64_t interruptedChangesRolledBack();

    // For the queries and commands of this connection.
    void attach(TADOQuery* query);
    void detach(TADOQuery* query);
    // The session of the open connection, opening the connection first if need be.
    provider::SqlSession& openOnDemand();
    void resultOpened() { ++m_openResults; }
    void resultClosed();
    // Closes the connection if nothing keeps it open.
    void releaseIfIdle();

  private:
    std::string m_connectionString;
    bool m_keepConnection = false;
    int m_openResults = 0;
    std::vector<TADOQuery*> m_queries;
    std::optional<provider::DataSource> m_source;  // while connected
    std::unique_ptr<provider::SqlSession> m_session;
};

}  // namespace kimset::data
