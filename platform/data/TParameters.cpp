#include "data/TParameters.h"

#include <cctype>

#include "dbf/text/Text.h"
#include "provider/ProviderError.h"

namespace kimset::data {

std::string TParameters::parse(std::string_view text) {
    m_params.clear();
    m_markers.clear();
    std::string out;
    out.reserve(text.size());
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
            out += ':';
            ++i;
            continue;
        }
        const auto isNameChar = [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
        };
        if (c == ':' && i + 1 < text.size() && isNameChar(text[i + 1])) {
            std::size_t j = i + 1;
            while (j < text.size() && isNameChar(text[j])) ++j;
            const std::string name(text.substr(i + 1, j - i - 1));
            std::size_t index = 0;
            while (index < m_params.size() &&
                   !dbf::equalsIgnoringCase(m_params[index].name(), name))
                ++index;
            if (index == m_params.size()) m_params.emplace_back(name);
            m_markers.push_back(index);
            out += '?';
            i = j - 1;
            continue;
        }
        out += c;
    }
    return out;
}

TParameter* TParameters::findParam(std::string_view name) {
    for (auto& p : m_params)
        if (dbf::equalsIgnoringCase(p.name(), name)) return &p;
    return nullptr;
}

TParameter& TParameters::paramByName(std::string_view name) {
    if (TParameter* p = findParam(name)) return *p;
    throw provider::ProviderError("Parameter „" + std::string(name) + "“ nicht gefunden.");
}

std::vector<dbf::Value> TParameters::markerValues() const {
    std::vector<dbf::Value> values;
    for (auto index : m_markers) values.push_back(m_params[index].value());
    return values;
}

}  // namespace kimset::data
