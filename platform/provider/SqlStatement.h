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
        enum class Kind { Word, QuotedName, Literal, Parameter, Symbol };
        Kind kind;
        std::string text;        // a word or name as written, unquoted
        std::size_t offset = 0;  // where it starts in the statement
        int depth = 0;           // parentheses around it
    };

    // A statement of the form `select columns from table [where ...]`.
    struct SingleTableSelect {
        std::string table;
        std::size_t fromOffset = 0;  // where the keyword FROM starts
    };

    explicit SqlStatement(std::string_view sql);

    const std::vector<Token>& tokens() const { return m_tokens; }
    // The first word after any empty statements (";"), in lower case
    // ("select", "vacuum", ...), or empty.
    std::string firstKeyword() const;
    std::optional<SingleTableSelect> singleTableSelect() const;
    // Every word and quoted name, as written: the candidates for table names.
    std::vector<std::string> names() const;

  private:
    std::vector<Token> m_tokens;
};

}  // namespace kimset::provider
