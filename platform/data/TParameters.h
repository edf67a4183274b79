#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "data/TParameter.h"

namespace kimset::data {

// The parameters a statement declared by ":name", in order of first use.
class TParameters {
  public:
    // Replaces ":name" outside quoted text by "?" and declares the names;
    // "::" stands for a literal colon. Returns the text for the provider.
    std::string parse(std::string_view text);

    TParameter* findParam(std::string_view name);
    // Like findParam, but a missing parameter is an error naming it.
    TParameter& paramByName(std::string_view name);
    std::size_t count() const { return m_params.size(); }
    // The values in the order of the "?" markers.
    std::vector<dbf::Value> markerValues() const;

  private:
    std::deque<TParameter> m_params;     // stable addresses
    std::vector<std::size_t> m_markers;  // parameter index per "?"
};

}  // namespace kimset::data
