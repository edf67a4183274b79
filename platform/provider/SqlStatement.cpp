#include "provider/SqlStatement.h"

#include <array>

#include "dbf/Companion.h"

namespace kimset::provider {

namespace {

using Kind = SqlStatement::Token::Kind;

bool isWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' ||
           c == '$' || u >= 0x80;
}

// The end of a quoted run starting at `i` (after the closing quote); a doubled
// closing quote stands for itself.
std::size_t quotedEnd(std::string_view sql, std::size_t i, char close, std::string& text) {
    for (++i; i < sql.size(); ++i) {
        if (sql[i] != close) {
            text += sql[i];
        } else if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
            text += close;
            ++i;
        } else {
            return i + 1;
        }
    }
    return sql.size();
}

bool is(const SqlStatement::Token& t, std::string_view keyword) {
    return t.kind == Kind::Word && dbf::equalsIgnoringCase(t.text, keyword);
}

bool isName(const SqlStatement::Token& t) {
    return t.kind == Kind::Word || t.kind == Kind::QuotedName;
}

// Words that end a table reference or make a result more than rows of one table.
constexpr std::array kClauseWords = {
    "where",     "order", "group",   "limit",   "having", "window",   "union", "except",
    "intersect", "join",  "natural", "left",    "right",  "full",     "inner", "cross",
    "outer",     "on",    "using",   "indexed", "not",    "returning"};

bool isClauseWord(const SqlStatement::Token& t) {
    for (const char* w : kClauseWords)
        if (is(t, w)) return true;
    return false;
}

}  // namespace

SqlStatement::SqlStatement(std::string_view sql) {
    int depth = 0;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        const std::size_t start = i;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            i = sql.find('\n', i);
            if (i == std::string_view::npos) i = sql.size();
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            i = sql.find("*/", i + 2);
            i = i == std::string_view::npos ? sql.size() : i + 2;
        } else if (c == '\'') {
            std::string text;
            i = quotedEnd(sql, i, '\'', text);
            m_tokens.push_back({Kind::Literal, std::move(text), start, depth});
        } else if (c == '"' || c == '`' || c == '[') {
            std::string text;
            i = quotedEnd(sql, i, c == '[' ? ']' : c, text);
            m_tokens.push_back({Kind::QuotedName, std::move(text), start, depth});
        } else if (c == '?' || c == ':' || c == '@' || (c == '$' && i + 1 < sql.size())) {
            for (++i; i < sql.size() && isWordChar(sql[i]);) ++i;
            m_tokens.push_back(
                {Kind::Parameter, std::string(sql.substr(start, i - start)), start, depth});
        } else if (isWordChar(c)) {
            while (i < sql.size() && isWordChar(sql[i])) ++i;
            const bool number = c >= '0' && c <= '9';
            m_tokens.push_back({number ? Kind::Literal : Kind::Word,
                                std::string(sql.substr(start, i - start)), start, depth});
        } else {
            if (c == ')' && depth > 0) --depth;
            m_tokens.push_back({Kind::Symbol, std::string(1, c), start, depth});
            if (c == '(') ++depth;
            ++i;
        }
    }
}

std::string SqlStatement::firstKeyword() const {
    // SQLite passes over empty statements: ";vacuum" is a VACUUM.
    for (const Token& t : m_tokens) {
        if (t.kind == Kind::Symbol && t.text == ";") continue;
        return t.kind == Kind::Word ? dbf::toLower(t.text) : "";
    }
    return "";
}

std::optional<SqlStatement::SingleTableSelect> SqlStatement::singleTableSelect() const {
    auto end = m_tokens.size();
    while (end > 0 && m_tokens[end - 1].kind == Kind::Symbol && m_tokens[end - 1].text == ";")
        --end;
    if (end == 0 || !is(m_tokens[0], "select")) return std::nullopt;
    std::size_t i = 1;
    if (i < end && is(m_tokens[i], "all")) ++i;
    if (i < end && is(m_tokens[i], "distinct")) return std::nullopt;
    // The result columns run to the first FROM outside parentheses.
    while (i < end && !(m_tokens[i].depth == 0 && is(m_tokens[i], "from"))) ++i;
    if (i + 1 >= end || !isName(m_tokens[i + 1]) || isClauseWord(m_tokens[i + 1]))
        return std::nullopt;
    SingleTableSelect shape{m_tokens[i + 1].text, m_tokens[i].offset};
    i += 2;
    if (i < end && is(m_tokens[i], "as")) ++i;
    if (i < end && isName(m_tokens[i]) && !isClauseWord(m_tokens[i])) ++i;  // an alias
    if (i == end) return shape;
    if (!is(m_tokens[i], "where")) return std::nullopt;
    // A condition, and nothing after it that groups, orders, limits or combines.
    for (++i; i < end; ++i) {
        const Token& t = m_tokens[i];
        if (t.depth > 0) continue;
        if (t.kind == Kind::Symbol && t.text == ";") return std::nullopt;
        for (const char* w : {"order", "group", "limit", "having", "window", "union", "except",
                              "intersect", "returning"})
            if (is(t, w)) return std::nullopt;
    }
    return shape;
}

std::vector<std::string> SqlStatement::names() const {
    std::vector<std::string> out;
    for (const auto& t : m_tokens)
        if (isName(t)) out.push_back(t.text);
    return out;
}

}  // namespace kimset::provider
