#include "platform/provider/ParameterMarkers.h"

namespace kimset::provider {

namespace {

// A character of a name as SQLite's tokenizer reads one: letters, digits,
// "_", "$" and every byte of a UTF-8 sequence.
bool isNameCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
           u == '$' || u >= 0x80;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
}

// The length of the token at `at` that no marker can be inside of: a string
// or quoted name (its quote doubled inside), a bracketed name, a comment, or
// a bare name or number; 0 for anything else.
std::size_t opaqueLength(std::string_view sql, std::size_t at) {
    const char c = sql[at];
    const auto rest = sql.size() - at;
    if (c == '\'' || c == '"' || c == '`') {
        for (std::size_t i = at + 1; i < sql.size(); ++i)
            if (sql[i] == c) {
                if (i + 1 < sql.size() && sql[i + 1] == c) {
                    ++i;
                    continue;
                }
                return i + 1 - at;
            }
        return rest;  // unterminated: SQLite refuses it
    }
    if (c == '[') {
        const auto end = sql.find(']', at);
        return end == std::string_view::npos ? rest : end + 1 - at;
    }
    if (c == '-' && rest > 1 && sql[at + 1] == '-') {
        const auto end = sql.find('\n', at);
        return end == std::string_view::npos ? rest : end + 1 - at;
    }
    if (c == '/' && rest > 1 && sql[at + 1] == '*') {
        const auto end = sql.find("*/", at + 2);
        return end == std::string_view::npos ? rest : end + 2 - at;
    }
    if (isNameCharacter(c) && c != '$') {
        std::size_t i = at;
        while (i < sql.size() && isNameCharacter(sql[i])) ++i;
        return i - at;
    }
    return 0;
}

// The length of the marker at `at`, or 0 where none starts.
std::size_t markerLength(std::string_view sql, std::size_t at) {
    const char c = sql[at];
    if (c == '?') {
        std::size_t i = at + 1;
        while (i < sql.size() && isDigit(sql[i])) ++i;
        return i - at;
    }
    if (c != ':' && c != '@' && c != '$' && c != '#') return 0;
    // A name, which may hold "::" and end in "(...)" without blanks, as Tcl's
    // variables do.
    std::size_t i = at + 1;
    std::size_t named = 0;
    while (i < sql.size()) {
        if (isNameCharacter(sql[i])) {
            ++named;
            ++i;
        } else if (sql[i] == '(' && named > 0) {
            std::size_t j = i + 1;
            while (j < sql.size() && !isSpace(sql[j]) && sql[j] != ')') ++j;
            if (j == sql.size() || sql[j] != ')') return 0;  // SQLite refuses it
            i = j + 1;
            break;
        } else if (sql[i] == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            i += 2;
        } else {
            break;
        }
    }
    return named > 0 ? i - at : 0;
}

}  // namespace

ParameterMarkers::ParameterMarkers(std::string_view sql) {
    m_positional.reserve(sql.size());
    for (std::size_t i = 0; i < sql.size();) {
        if (const auto opaque = opaqueLength(sql, i)) {
            m_positional += sql.substr(i, opaque);
            i += opaque;
        } else if (const auto marker = markerLength(sql, i)) {
            m_markers.emplace_back(sql.substr(i, marker));
            m_positional += '?';
            i += marker;
        } else {
            m_positional += sql[i++];
        }
    }
}

}  // namespace kimset::provider
