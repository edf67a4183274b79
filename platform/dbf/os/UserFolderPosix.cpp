#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/os/UserFolder.h"

namespace kimset::dbf {

namespace {

// Makes `folder` and the folders above it that are missing, for the user alone.
void makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            throw DbfError("Der Ordner „" + pathText(made) +
                           "“ kann nicht angelegt werden: " + std::strerror(errno) + ".");
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw DbfError("„" + pathText(folder) + "“ ist kein Ordner.");
}

}  // namespace

std::filesystem::path userStateFolder(std::string_view program) {
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME");
        state && std::filesystem::path(state).is_absolute())
        base = state;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "state";
    else
        throw DbfError(
            "Es gibt keinen Ordner für die Daten des Benutzers (weder XDG_STATE_HOME noch HOME "
            "ist gesetzt).");
    const auto folder = base / std::filesystem::path(std::string(program));
    makeFolders(folder);
    return folder;
}

}  // namespace kimset::dbf
