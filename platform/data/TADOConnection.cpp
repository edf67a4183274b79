#include "platform/data/TADOConnection.h"

#include <algorithm>

#include "platform/data/TADOQuery.h"
#include "platform/provider/ConnectionString.h"

namespace kimset::data {

TADOConnection::TADOConnection() = default;
TADOConnection::~TADOConnection() {
    for (TADOQuery* q : std::vector<TADOQuery*>(m_queries)) q->setConnection(nullptr);
}

void TADOConnection::setConnectionString(const std::string& text) {
    if (text == m_connectionString) return;
    setConnected(false);
    m_connectionString = text;  // a malformed string is reported when the connection opens
}

void TADOConnection::setConnected(bool connected) {
    if (!connected) {
        // Closing the connection closes the result sets that depend on it.
        for (TADOQuery* q : m_queries) q->close();
        m_session.reset();
        m_source.reset();
        m_openResults = 0;
        return;
    }
    if (!m_source) m_source = provider::ConnectionString(m_connectionString).dataSource();
}

std::vector<TADOConnection::IndexReport> TADOConnection::checkIndexes(const std::string& table) {
    setConnected(true);
    try {
        auto reports = provider::IndexService(*m_source).checkIndexes(table);
        releaseIfIdle();
        return reports;
    } catch (...) {
        releaseIfIdle();
        throw;
    }
}

std::vector<TADOConnection::IndexReport> TADOConnection::rebuildIndexes(const std::string& table) {
    setConnected(true);
    try {
        auto reports = provider::IndexService(*m_source).rebuildIndexes(table);
        releaseIfIdle();
        return reports;
    } catch (...) {
        releaseIfIdle();
        throw;
    }
}

std::string TADOConnection::quoteValue(std::string_view value) {
    return provider::ConnectionString::quoteValue(value);
}

std::uint64_t TADOConnection::interruptedChangesRolledBack() {
    return provider::interruptedChangesRolledBack();
}

void TADOConnection::attach(TADOQuery* query) { m_queries.push_back(query); }

void TADOConnection::detach(TADOQuery* query) {
    m_queries.erase(std::remove(m_queries.begin(), m_queries.end(), query), m_queries.end());
}

provider::SqlSession& TADOConnection::openOnDemand() {
    setConnected(true);
    if (!m_session) m_session = std::make_unique<provider::SqlSession>(*m_source);
    return *m_session;
}

void TADOConnection::resultClosed() {
    if (m_openResults > 0) --m_openResults;
    releaseIfIdle();
}

void TADOConnection::releaseIfIdle() {
    if (!m_keepConnection && m_openResults == 0) {
        m_session.reset();
        m_source.reset();
    }
}

}  // namespace kimset::data
