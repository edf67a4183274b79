#include "provider/TableDirectory.h"

#include <algorithm>
#include <system_error>

#include "dbf/os/PathText.h"
#include "dbf/text/Text.h"
#include "provider/ProviderError.h"

namespace kimset::provider {

TableDirectory::TableDirectory(const std::filesystem::path& directory) {
    // A name that cannot be followed to a file (a link to nowhere or to
    // itself) is no table; a folder that cannot be read is an error.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string extension = dbf::toLower(dbf::pathText(it->path().extension()));
        std::error_code fileError;
        if ((extension == ".dbf" || extension == ".dbc") && it->is_regular_file(fileError))
            m_files.push_back(it->path());
    }
    if (ec)
        throw ProviderError("Das Datenverzeichnis „" + dbf::pathText(directory) +
                            "“ kann nicht gelesen werden.");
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
