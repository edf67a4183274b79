#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace kimset::dbf {

// Finds `name` in `directory` ignoring letter case (exact match preferred).
std::optional<std::filesystem::path> findInDirectory(const std::filesystem::path& directory,
                                                     std::string_view name);

// Finds the file beside `table` with the same stem and extension `extension`
// (".fpt", ".cdx", ...), ignoring letter case: FoxPro data moved between
// systems often has companions in another case than the table.
std::optional<std::filesystem::path> findCompanion(const std::filesystem::path& table,
                                                   std::string_view extension);

}  // namespace kimset::dbf
