/*
 * Runs a statement's text and parameters on a connection that is opened on demand. Statements that
 * finish at once release the connection again if it is idle, after success and after failure.
 * open() releases it only on failure, because the cursor it returns still reads from the session.
 */
#include "platform/data/TADOCommand.h"

#include "platform/data/TADOConnection.h"
#include "platform/provider/SqlSession.h"

namespace kimset::data {

TADOCommand::TADOCommand(TADOConnection& connection, std::string text)
    : m_connection(&connection), m_text(std::move(text)) {}

bool TADOCommand::returnsRows() {
    try {
        const bool rows = m_connection->openOnDemand().returnsRows(m_text);
        m_connection->releaseIfIdle();
        return rows;
    } catch (...) {
        m_connection->releaseIfIdle();
        throw;
    }
}

std::int64_t TADOCommand::execute() {
    try {
        const auto result = m_connection->openOnDemand().execute(m_text, m_parameters);
        // The result is held by value, so it outlasts the session this call may end.
        m_connection->releaseIfIdle();
        return result.rowsAffected;
    } catch (...) {
        m_connection->releaseIfIdle();
        throw;
    }
}

ForwardCursor TADOCommand::open(bool withRecords) {
    try {
        return ForwardCursor(
            *m_connection, m_connection->openOnDemand().stream(m_text, m_parameters, withRecords));
    } catch (...) {
        m_connection->releaseIfIdle();
        throw;
    }
}

}  // namespace kimset::data
