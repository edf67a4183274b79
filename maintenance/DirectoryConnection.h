#pragma once
// Within maintenance only.
#include <string_view>

#include "maintenance/AccountMaintenance.h"
#include "platform/data/TADOConnection.h"

namespace kimset::maintenance {

// A connection on a data directory, opened at once (so that a wrong
// directory is told first) and kept open for all that an action does.
class DirectoryConnection {
  public:
    DirectoryConnection(std::string_view directory, AccessMode mode) {
        m_connection.setKeepConnection(true);
        m_connection.setConnectionString(buildConnectionString(directory, mode));
        m_connection.setConnected(true);
    }
    data::TADOConnection& operator*() { return m_connection; }
    data::TADOConnection* operator->() { return &m_connection; }

  private:
    data::TADOConnection m_connection;
};

}  // namespace kimset::maintenance
