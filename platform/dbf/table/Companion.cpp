#include "platform/dbf/table/Companion.h"

#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/os/FileSystem.h"
#include "platform/dbf/os/PathText.h"

namespace kimset::dbf {

std::optional<std::filesystem::path> findInDirectory(const std::filesystem::path& directory,
                                                     std::string_view name) {
    // A bare file name only: nothing given here may lead out of the directory
    // (a colon too, which names a drive or a stream on Windows).
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos || name == "." ||
        name == "..")
        return std::nullopt;
    const auto exact = directory / pathFromText(name);
    if (entryKind(exact) == EntryKind::File) return exact;
    for (const auto& entry :
         directoryEntries(directory).value_or(std::vector<std::filesystem::path>{})) {
        if (equalsIgnoringCase(pathText(entry.filename()), name) &&
            entryKind(entry) == EntryKind::File)
            return entry;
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
