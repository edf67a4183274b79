#include "platform/data/ForwardCursor.h"

#include "platform/data/TADOConnection.h"

namespace kimset::data {

ForwardCursor::ForwardCursor(TADOConnection& connection, provider::RowStream rows)
    : m_connection(&connection), m_rows(std::move(rows)) {
    m_connection->resultOpened();
}

ForwardCursor::ForwardCursor(ForwardCursor&& other) noexcept
    : m_connection(other.m_connection), m_rows(std::move(other.m_rows)) {
    other.m_connection = nullptr;
}

ForwardCursor::~ForwardCursor() {
    if (!m_connection) return;
    // The statement ends before the connection may close.
    { provider::RowStream ended = std::move(m_rows); }
    m_connection->resultClosed();
}

}  // namespace kimset::data
