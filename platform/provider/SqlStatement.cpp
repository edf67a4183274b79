#include "provider/SqlStatement.h"

#include <sqlite3.h>

#include <array>
#include <span>

#include "dbf/text/Text.h"

namespace kimset::provider {

namespace {

using Kind = SqlStatement::Token::Kind;

bool isWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' ||
           c == '$' || u >= 0x80;
}

bool isDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The end of a quoted run starting at `i` (after the closing quote), or npos
// when it is never closed; a doubled closing quote stands for itself.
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
    return std::string_view::npos;
}

bool is(const SqlStatement::Token& t, std::string_view keyword) {
    return t.kind == Kind::Word && dbf::equalsIgnoringCase(t.text, keyword);
}

bool isName(const SqlStatement::Token& t) {
    return t.kind == Kind::Word || t.kind == Kind::QuotedName;
}

bool isSymbol(const SqlStatement::Token& t, std::string_view symbol) {
    return t.kind == Kind::Symbol && t.text == symbol;
}

// Letters, digits and "_", not starting with a digit.
bool isPlainWord(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

// A name SQLite reads as this name without quotes, in every place. A keyword
// is left to SQLite, which takes some of them as names and refuses others.
bool isPlainName(const SqlStatement::Token& t) {
    return t.kind == Kind::Word && isPlainWord(t.text) &&
           !sqlite3_keyword_check(t.text.data(), static_cast<int>(t.text.size()));
}

// "?", "?N", ":name", "@name" or "$name".
bool isPlainParameter(const SqlStatement::Token& t) {
    if (t.kind != Kind::Parameter) return false;
    const std::string_view name = std::string_view(t.text).substr(1);
    return t.text[0] == '?' ? name.empty() || isDigits(name) : isPlainWord(name);
}

bool isDigitRun(const SqlStatement::Token& t) { return t.kind == Kind::Number && isDigits(t.text); }

// The SQL text of a value that is one parameter, a number (an optional sign,
// digits and decimals, without blanks), a string or NULL; else nothing.
std::optional<std::string> plainValue(std::span<const SqlStatement::Token> v) {
    if (v.size() == 1 && isPlainParameter(v[0])) return v[0].text;
    if (v.size() == 1 && is(v[0], "null")) return "null";
    if (v.size() == 1 && v[0].kind == Kind::String) {
        std::string text = "'";
        for (char c : v[0].text) text += c == '\'' ? std::string("''") : std::string(1, c);
        return text + "'";
    }
    const std::size_t sign = !v.empty() && (isSymbol(v[0], "-") || isSymbol(v[0], "+")) ? 1 : 0;
    const bool decimals = v.size() == sign + 3;
    if ((v.size() != sign + 1 && !decimals) || !isDigitRun(v[sign]) ||
        (decimals && !(isSymbol(v[sign + 1], ".") && isDigitRun(v[sign + 2]))))
        return std::nullopt;
    std::string text = v[0].text;
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i - 1].offset + v[i - 1].text.size() != v[i].offset) return std::nullopt;
        text += v[i].text;
    }
    return text;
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
            m_plain = false;
            i = sql.find('\n', i);
            if (i == std::string_view::npos) i = sql.size();
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            m_plain = false;
            i = sql.find("*/", i + 2);
            i = i == std::string_view::npos ? sql.size() : i + 2;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            std::string text;
            i = quotedEnd(sql, i, c == '[' ? ']' : c, text);
            if (i == std::string_view::npos) {
                m_plain = false;
                i = sql.size();
            }
            m_tokens.push_back(
                {c == '\'' ? Kind::String : Kind::QuotedName, std::move(text), start, depth});
        } else if (c == '?' || c == ':' || c == '@' || (c == '$' && i + 1 < sql.size())) {
            for (++i; i < sql.size() && isWordChar(sql[i]);) ++i;
            m_tokens.push_back(
                {Kind::Parameter, std::string(sql.substr(start, i - start)), start, depth});
        } else if (isWordChar(c)) {
            while (i < sql.size() && isWordChar(sql[i])) ++i;
            const bool number = c >= '0' && c <= '9';
            m_tokens.push_back({number ? Kind::Number : Kind::Word,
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

std::optional<SqlStatement::WholeColumnUpdate> SqlStatement::wholeColumnUpdate() const {
    auto end = m_tokens.size();
    if (end > 0 && isSymbol(m_tokens[end - 1], ";")) --end;
    if (!m_plain || end < 6 || !is(m_tokens[0], "update") || !isPlainName(m_tokens[1]) ||
        !is(m_tokens[2], "set") || !isPlainName(m_tokens[3]) || !isSymbol(m_tokens[4], "="))
        return std::nullopt;
    auto value = plainValue(std::span(m_tokens).subspan(5, end - 5));
    if (!value) return std::nullopt;
    return WholeColumnUpdate{m_tokens[1].text, m_tokens[3].text, std::move(*value)};
}

std::vector<std::string> SqlStatement::names() const {
    std::vector<std::string> out;
    for (const auto& t : m_tokens)
        if (isName(t)) out.push_back(t.text);
    return out;
}

}  // namespace kimset::provider
