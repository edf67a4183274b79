#include "dbf/IndexExpression.h"

#include <cctype>

#include "dbf/Companion.h"

namespace kimset::dbf {

namespace {

// Functions whose result depends only on their arguments.
bool isKnownFunction(const std::string& name) {
    static const std::set<std::string> kKnown = {
        "upper", "lower", "str", "dtos", "ttoc", "alltrim", "ltrim", "rtrim", "trim", "left",
        "right", "padr", "padl", "bintoc", "substr", "val", "iif", "empty", "isnull", "nvl", "dtoc",
        "ttod", "dtot", "len", "int", "abs", "sys", "transform", "chr", "asc", "space", "deleted"};
    return kKnown.count(name) > 0;
}

bool isIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

ExpressionReferences referencesOf(std::string_view e) {
    ExpressionReferences refs;
    std::size_t i = 0;
    while (i < e.size()) {
        const char c = e[i];
        if (c == '"' || c == '\'' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const auto end = e.find(close, i + 1);
            i = end == std::string_view::npos ? e.size() : end + 1;
            continue;
        }
        if (c == '&') {
            refs.opaque = true;  // macro substitution
            ++i;
            continue;
        }
        if (c == '.' && i + 1 < e.size() && isIdentifierStart(e[i + 1])) {
            // .T. .F. .NOT. .AND. .OR. .NULL.
            const auto end = e.find('.', i + 1);
            if (end != std::string_view::npos) {
                i = end + 1;
                continue;
            }
        }
        if (!isIdentifierStart(c)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < e.size() && isIdentifierChar(e[j])) ++j;
        std::string word = toLower(e.substr(i, j - i));
        std::size_t k = j;
        while (k < e.size() && e[k] == ' ') ++k;
        if (k < e.size() && e[k] == '(') {
            if (word == "deleted") refs.usesDeleted = true;
            else if (!isKnownFunction(word)) refs.opaque = true;
            i = k + 1;
            continue;
        }
        // alias.field or alias->field: keep the part after the alias.
        if (k < e.size() && (e[k] == '.' || (e[k] == '-' && k + 1 < e.size() && e[k + 1] == '>'))) {
            std::size_t m = k + (e[k] == '.' ? 1 : 2);
            if (m < e.size() && isIdentifierStart(e[m])) {
                i = m;
                continue;
            }
        }
        refs.names.insert(word);
        i = j;
    }
    return refs;
}

}  // namespace kimset::dbf
