#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kimset::provider {

// A failure as SQLite reports it.
struct SqlFailure {
    int code = 0;         // extended result code
    std::string message;  // SQLite's text
    int offset = -1;      // where in the statement it lies (sqlite3_error_offset), or -1
};

// `subject` is not carried out: "Die Anweisung ATTACH", "Der Zugriff auf „t“".
std::string refusal(const std::string& subject);

// SQLite's failure in German. The result code says what happened where it is
// specific; SQLite reports every fault of a statement's text alike (an error
// with no finer code), and only its message tells them apart: those messages
// are read by the formats SQLite writes them with, and anything else is
// given with SQLite's own words and the place in the statement `sql`.
// `tables` are the tables the statement may concern, `directory` the data
// directory.
std::string germanSqlMessage(const SqlFailure& failure, const std::string& sql,
                             const std::vector<std::string>& tables,
                             const std::filesystem::path& directory);

}  // namespace kimset::provider
