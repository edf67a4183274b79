// The part of File that is the same on every system: where an open file lies.
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/FileSystem.h"

namespace kimset::dbf {

namespace {

// Whether `name` lies somewhere beneath `folder`, both spelt alike by the
// system. Compared as text: the standard library takes Windows' \\?\ form
// apart as a path with no root name.
bool beneath(const std::filesystem::path::string_type& name,
             const std::filesystem::path::string_type& folder) {
    const auto separator = [](auto c) {
        return c == '/' || c == std::filesystem::path::preferred_separator;
    };
    if (folder.empty() || name.size() <= folder.size() ||
        name.compare(0, folder.size(), folder) != 0)
        return false;
    return separator(folder.back()) || separator(name[folder.size()]);
}

}  // namespace

void File::requireInFolder() {
    const std::filesystem::path folder =
        m_path.parent_path().empty() ? std::filesystem::path(".") : m_path.parent_path();
    // Both in the system's own spelling, whatever form of a path was given.
    const auto realFolder = resolvedPath(folder);
    const auto realFile = realFolder.empty() ? std::filesystem::path() : resolvedPath(m_path);
    // Beneath the folder, and the very file opened (not one put there since).
    const bool inside = !realFile.empty() && beneath(realFile.native(), realFolder.native());
    const bool same = inside && isAt(realFile);
    if (same) return;
    try {
        close();  // the constructor throws: no destructor closes it
    } catch (const DbfError&) {
    }
    if (realFile.empty() || inside)
        throw DbfError("Die Datei „" + pathText(m_path) +
                       "“ lässt sich in ihrem Verzeichnis nicht sicher auflösen (sie wurde "
                       "eben ersetzt oder entfernt) und wird nicht geschrieben.");
    throw DbfError("Die Datei „" + pathText(m_path) + "“ ist ein Verweis auf „" +
                   pathText(realFile) +
                   "“ außerhalb ihres Verzeichnisses und wird nicht geschrieben.");
}

}  // namespace kimset::dbf
