#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kimset::provider {

// The parameter markers of a statement as SQLite's tokenizer finds them
// ("?", "?2", ":name", "@name", "$name", "#name"; not in strings, quoted
// names or comments), and the statement with each of them written as "?",
// the positional marker the data components hand on. Found without opening
// the data source: a statement is described before it runs.
class ParameterMarkers {
  public:
    explicit ParameterMarkers(std::string_view sql);

    const std::string& positional() const { return m_positional; }
    // As written, in order of appearance.
    const std::vector<std::string>& markers() const { return m_markers; }

  private:
    std::string m_positional;
    std::vector<std::string> m_markers;
};

}  // namespace kimset::provider
