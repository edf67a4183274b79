#include "platform/provider/TableDirectory.h"

#include <algorithm>
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/os/FileSystem.h"
#include "platform/dbf/os/PathText.h"
#include "platform/provider/ProviderError.h"

namespace kimset::provider {

TableDirectory::TableDirectory(const std::filesystem::path& directory) {
    // A name that cannot be followed to a file (a link to nowhere or to
    // itself) is no table; a folder that cannot be read is an error.
    const auto entries = dbf::directoryEntries(directory);
    if (!entries)
        throw ProviderError("Das Datenverzeichnis „" + dbf::pathText(directory) +
                            "“ kann nicht gelesen werden.");
    for (const auto& entry : *entries) {
        const std::string extension = dbf::toLower(dbf::pathText(entry.extension()));
        if ((extension == ".dbf" || extension == ".dbc") &&
            dbf::entryKind(entry) == dbf::EntryKind::File)
            m_files.push_back(entry);
    }
    std::sort(m_files.begin(), m_files.end());
    for (const auto& file : m_files) {
        const std::string name = dbf::toLower(dbf::pathText(file.stem()));
        const auto [at, added] = m_tables.emplace(name, file);
        if (!added && dbf::toLower(dbf::pathText(at->second.extension())) == ".dbc" &&
            dbf::toLower(dbf::pathText(file.extension())) == ".dbf")
            at->second = file;
    }
}

std::optional<std::filesystem::path> TableDirectory::find(std::string_view name) const {
    const auto it = m_tables.find(dbf::toLower(name));
    if (it == m_tables.end()) return std::nullopt;
    return it->second;
}

std::optional<std::filesystem::path> TableDirectory::findFile(std::string_view name) const {
    if (auto file = find(name)) return file;
    const std::string wanted = dbf::toLower(name);
    for (const auto& file : m_files)
        if (dbf::toLower(dbf::pathText(file.filename())) == wanted) return file;
    return std::nullopt;
}

}  // namespace kimset::provider
