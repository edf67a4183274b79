#pragma once
#include <string>
#include <vector>

namespace kimset::provider {

// SQLite's own error messages in German, naming the part of the statement
// concerned and, where a column or function is unknown, the statement's
// tables. Messages that are not SQLite's (the engine's, already German) pass
// through unchanged.
std::string germanSqlMessage(const std::string& message, const std::vector<std::string>& tables);

}  // namespace kimset::provider
