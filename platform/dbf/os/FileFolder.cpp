// The part of File that is the same on every system: where an open file lies.
#include <system_error>

#include "dbf/DbfError.h"
#include "dbf/os/File.h"

namespace kimset::dbf {

void File::requireInFolder() {
    const std::filesystem::path folder =
        m_path.parent_path().empty() ? std::filesystem::path(".") : m_path.parent_path();
    std::error_code ec;
    const auto realFolder = std::filesystem::canonical(folder, ec);
    const auto realFile = ec ? std::filesystem::path() : std::filesystem::canonical(m_path, ec);
    // Beneath the folder, and the very file opened (not one put there since).
    const auto relative = ec ? std::filesystem::path() : realFile.lexically_relative(realFolder);
    const bool inside = !relative.empty() && *relative.begin() != "..";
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
