#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kimset::provider {

// One SQL statement as a list of tokens (comments dropped), enough to tell its
// kind and shape without asking SQLite how it would run it.
class SqlStatement {
  public:
    struct Token {
        enum class Kind { Word, QuotedName, String, Number, Parameter, Symbol };
        Kind kind;
        std::string text;        // as written; a string or a quoted name unquoted
        std::size_t offset = 0;  // where it starts in the statement
        int depth = 0;           // parentheses around it
    };

    // A statement of the form `select columns from table [where ...]`.
    struct SingleTableSelect {
        std::string table;
        std::size_t fromOffset = 0;  // where the keyword FROM starts
    };

    // A statement of the form `update table set column = value` without WHERE:
    // plain names that are no keyword, the value one parameter, a number, a
    // string or NULL.
    struct WholeColumnUpdate {
        std::string table;
        std::string column;
        std::string value;  // the value's SQL text
    };

    explicit SqlStatement(std::string_view sql);

    const std::vector<Token>& tokens() const { return m_tokens; }
    // The first word after any empty statements (";"), in lower case
    // ("select", "vacuum", ...), or empty.
    std::string firstKeyword() const;
    std::optional<SingleTableSelect> singleTableSelect() const;
    // Only for a statement written plainly: no comment, every quote closed, at
    // most one ";" after it.
    std::optional<WholeColumnUpdate> wholeColumnUpdate() const;
    // Every word and quoted name, as written: the candidates for table names.
    std::vector<std::string> names() const;

  private:
    std::vector<Token> m_tokens;
    bool m_plain = true;  // no comment, every quote closed
};

}  // namespace kimset::provider
