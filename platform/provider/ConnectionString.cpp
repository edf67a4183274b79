#include "provider/ConnectionString.h"

#include "dbf/core/LetterCase.h"
#include "provider/ProviderError.h"

namespace kimset::provider {

namespace {

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

ConnectionString::ConnectionString(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto eq = text.find('=', i);
        const auto semicolon = text.find(';', i);
        if (eq == std::string_view::npos ||
            (semicolon != std::string_view::npos && semicolon < eq)) {
            // A part without "=": only blanks are allowed there.
            const auto end = semicolon == std::string_view::npos ? text.size() : semicolon;
            if (!trimmed(text.substr(i, end - i)).empty())
                throw ProviderError("Die Verbindungszeichenfolge ist fehlerhaft bei „" +
                                    std::string(text.substr(i, end - i)) + "“.");
            i = end + 1;
            continue;
        }
        const std::string keyword(trimmed(text.substr(i, eq - i)));
        std::size_t j = eq + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        std::string value;
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
            const char quote = text[j++];
            for (;; ++j) {
                if (j >= text.size())
                    throw ProviderError("In der Verbindungszeichenfolge fehlt ein schließendes " +
                                        std::string(1, quote) + " nach „" + keyword + "“.");
                if (text[j] == quote) {
                    if (j + 1 < text.size() && text[j + 1] == quote) {
                        value += quote;
                        ++j;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text[j];
            }
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (j < text.size() && text[j] != ';')
                throw ProviderError("Die Verbindungszeichenfolge ist nach dem Wert von „" +
                                    keyword + "“ fehlerhaft.");
        } else {
            const auto end = text.find(';', j);
            value =
                trimmed(text.substr(j, (end == std::string_view::npos ? text.size() : end) - j));
            j = end == std::string_view::npos ? text.size() : end;
        }
        if (keyword.empty())
            throw ProviderError("Die Verbindungszeichenfolge enthält einen Wert ohne Namen.");
        m_pairs.emplace_back(keyword, value);
        i = j + 1;
    }
}

std::optional<std::string> ConnectionString::value(std::string_view keyword) const {
    for (auto it = m_pairs.rbegin(); it != m_pairs.rend(); ++it)
        if (dbf::equalsIgnoringCase(it->first, keyword)) return it->second;
    return std::nullopt;
}

std::string ConnectionString::quoteValue(std::string_view value) {
    if (value.find_first_of(";\"'") == std::string_view::npos) return std::string(value);
    // Blanks at either end stay outside the quotes, so that parsing trims them
    // as it trims an unquoted value.
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    const std::string_view core = value.substr(first, last + 1 - first);
    const char quote = core.find('"') == std::string_view::npos    ? '"'
                       : core.find('\'') == std::string_view::npos ? '\''
                                                                   : '"';
    std::string out(value.substr(0, first));
    out += quote;
    for (char c : core) {
        out += c;
        if (c == quote) out += c;
    }
    out += quote;
    out += value.substr(last + 1);
    return out;
}

}  // namespace kimset::provider
