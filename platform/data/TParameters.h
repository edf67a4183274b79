#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/TParameter.h"

namespace kimset::data {

// The parameters a statement declares by ":name", in order of first use, one
// per name whatever its letter case; each stands for every marker of its name.
class TParameters {
  public:
    // Takes the markers of a new statement, in order, as the provider found
    // them (":cid", "?", ...). Parameters already set keep their values.
    void declare(const std::vector<std::string>& markers);
    // A new statement whose markers are not known yet: until they are, any
    // name asked for is taken as declared.
    void clear();

    TParameter* findParam(std::string_view name);
    // Like findParam, but a missing parameter is an error naming it.
    TParameter& paramByName(std::string_view name);
    std::size_t count() const { return m_params.size(); }
    // The values of the named markers, in order; an unnamed one ("?") has none.
    std::vector<dbf::Value> markerValues() const;

  private:
    std::deque<TParameter> m_params;     // stable addresses
    std::vector<std::size_t> m_markers;  // parameter index per named marker
    bool m_known = false;                // the markers are known
};

}  // namespace kimset::data
