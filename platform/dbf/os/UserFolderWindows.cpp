#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/os/UserFolder.h"

namespace kimset::dbf {

std::filesystem::path userStateFolder(std::string_view program) {
    PWSTR local = nullptr;
    const HRESULT found =
        SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
    std::filesystem::path base;
    if (SUCCEEDED(found)) base = local;
    CoTaskMemFree(local);
    if (!SUCCEEDED(found))
        throw DbfError("Der lokale Anwendungsdatenordner des Benutzers wurde nicht gefunden.");
    const auto folder = base / pathFromText(program);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw DbfError("Der Ordner „" + pathText(folder) + "“ kann nicht angelegt werden.");
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw DbfError("„" + pathText(folder) + "“ ist kein Ordner.");
    return folder;
}

}  // namespace kimset::dbf
