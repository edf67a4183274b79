#pragma once
#include <string>

namespace kimset::provider {

// An identifier quoted for SQL: in double quotes, a double quote doubled.
inline std::string sqlIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace kimset::provider
