#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kimset::provider {

// The table files of a data directory, read from it once: every .dbf, and
// every .dbc (a database container is a table too, as the host's own tools
// show it), named by the file name without its extension in lower case, as
// SQL names them without regard to case. Where x.dbf and x.dbc both exist, x
// is the .dbf.
class TableDirectory {
  public:
    // Throws ProviderError when the directory cannot be read.
    explicit TableDirectory(const std::filesystem::path& directory);

    // By lower-case name.
    const std::map<std::string, std::filesystem::path>& tables() const { return m_tables; }
    // The file of the table `name` (letter case aside), if there is one.
    std::optional<std::filesystem::path> find(std::string_view name) const;
    // The same, or the table file named with its extension ("kom_acc.dbf",
    // letter case aside), as a user names a file.
    std::optional<std::filesystem::path> findFile(std::string_view name) const;
    // Every table file, the .dbc beside a .dbf of its name too, in order of file name.
    const std::vector<std::filesystem::path>& files() const { return m_files; }

  private:
    std::map<std::string, std::filesystem::path> m_tables;
    std::vector<std::filesystem::path> m_files;
};

}  // namespace kimset::provider
