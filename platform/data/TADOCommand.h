#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/ForwardCursor.h"
#include "platform/dbf/core/Value.h"

namespace kimset::data {

class TADOConnection;

// A statement run on a connection as ADO's Command runs one: its text handed
// to the provider as it is, its parameters by position, bound in order to
// the markers the provider finds ("?", ":name", ...). Its rows come through
// a forward-only cursor.
class TADOCommand {
  public:
    explicit TADOCommand(TADOConnection& connection, std::string text = "");

    void setCommandText(std::string text) { m_text = std::move(text); }
    const std::string& commandText() const { return m_text; }
    void setParameters(std::vector<dbf::Value> values) { m_parameters = std::move(values); }

    // Whether the statement gives rows (a SELECT), as the provider reads it.
    bool returnsRows();
    // Runs a statement without result; returns the rows affected.
    std::int64_t execute();
    // Runs a statement with rows; naming the records behind them when asked.
    ForwardCursor open(bool withRecords = false);

  private:
    TADOConnection* m_connection;
    std::string m_text;
    std::vector<dbf::Value> m_parameters;
};

}  // namespace kimset::data
