#include "platform/data/TParameters.h"

#include "platform/dbf/core/LetterCase.h"
#include "platform/provider/ProviderError.h"

namespace kimset::data {

void TParameters::declare(const std::vector<std::string>& markers) {
    std::deque<TParameter> params;
    m_markers.clear();
    for (const auto& marker : markers) {
        if (!marker.starts_with(':')) continue;
        const std::string name = marker.substr(1);
        std::size_t index = 0;
        while (index < params.size() && !dbf::equalsIgnoringCase(params[index].name(), name))
            ++index;
        if (index == params.size()) {
            params.emplace_back(name);
            if (const TParameter* set = findParam(name)) params.back().setValue(set->value());
        }
        m_markers.push_back(index);
    }
    m_params = std::move(params);
    m_known = true;
}

void TParameters::clear() {
    m_params.clear();
    m_markers.clear();
    m_known = false;
}

TParameter* TParameters::findParam(std::string_view name) {
    for (auto& p : m_params)
        if (dbf::equalsIgnoringCase(p.name(), name)) return &p;
    return nullptr;
}

TParameter& TParameters::paramByName(std::string_view name) {
    if (TParameter* p = findParam(name)) return *p;
    if (!m_known) return m_params.emplace_back(std::string(name));
    throw provider::ProviderError("Parameter „" + std::string(name) + "“ nicht gefunden.");
}

std::vector<dbf::Value> TParameters::markerValues() const {
    std::vector<dbf::Value> values;
    for (auto index : m_markers) values.push_back(m_params[index].value());
    return values;
}

}  // namespace kimset::data
