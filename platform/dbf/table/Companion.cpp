#include "dbf/table/Companion.h"

#include <system_error>

#include "dbf/os/PathText.h"
#include "dbf/text/Text.h"

namespace kimset::dbf {

std::optional<std::filesystem::path> findInDirectory(const std::filesystem::path& directory,
                                                     std::string_view name) {
    // A bare file name only: nothing given here may lead out of the directory
    // (a colon too, which names a drive or a stream on Windows).
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos || name == "." ||
        name == "..")
        return std::nullopt;
    std::error_code ec;
    const auto exact = directory / std::string(name);
    if (std::filesystem::is_regular_file(exact, ec)) return exact;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (equalsIgnoringCase(pathText(it->path().filename()), name) && it->is_regular_file(ec))
            return it->path();
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> findCompanion(const std::filesystem::path& table,
                                                   std::string_view extension) {
    auto dir = table.parent_path();
    if (dir.empty()) dir = ".";
    return findInDirectory(dir, pathText(table.stem()) + std::string(extension));
}

}  // namespace kimset::dbf
