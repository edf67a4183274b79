#include "platform/provider/ConnectionString.h"

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/os/FileSystem.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/Table.h"
#include "platform/provider/ProviderError.h"

namespace kimset::provider {

namespace {

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool parseBoolean(const std::string& keyword, const std::string& value) {
    const std::string v = dbf::toLower(value);
    if (v == "true" || v == "yes" || v == "1" || v == ".t." || v == "on") return true;
    if (v == "false" || v == "no" || v == "0" || v == ".f." || v == "off") return false;
    throw ProviderError("Der Wert „" + value + "“ für „" + keyword +
                        "“ ist weder wahr noch falsch.");
}

// The provider names this stands in for; any other is refused.
bool isKnownProvider(const std::string& name) {
    return dbf::equalsIgnoringCase(name, "VFPOLEDB.1") || dbf::equalsIgnoringCase(name, "VFPOLEDB");
}

// Whether the file is a database container: a table whose header says so.
bool isDatabaseContainer(const std::filesystem::path& path) {
    try {
        const dbf::Table container(path, dbf::Table::Access::ReadOnly);
        return container.tableFlags() & dbf::dbfLayout::kIsDatabaseContainer;
    } catch (const dbf::DbfError&) {
        return false;
    }
}

// The directory a "Data Source" names: a folder, or the folder of a database container.
std::filesystem::path dataDirectory(const std::string& source) {
    std::filesystem::path path = dbf::pathFromText(source);
    const dbf::EntryKind kind = dbf::entryKind(path);
    if (kind == dbf::EntryKind::File &&
        dbf::equalsIgnoringCase(dbf::pathText(path.extension()), ".dbc")) {
        if (!isDatabaseContainer(path))
            throw ProviderError("„" + source + "“ ist keine gültige Datenbank (.dbc).");
        path = path.parent_path();
        if (path.empty()) path = ".";
    } else if (kind != dbf::EntryKind::Directory) {
        if (kind != dbf::EntryKind::Missing)
            throw ProviderError("„" + source +
                                "“ ist kein Verzeichnis und keine Datenbank (.dbc).");
        throw ProviderError("Das Datenverzeichnis „" + source + "“ wurde nicht gefunden.");
    }
    if (!dbf::directoryReadable(path))
        throw ProviderError("Das Datenverzeichnis „" + source + "“ kann nicht gelesen werden.");
    return path;
}

// "Read" opens read-only; anything that writes or shares, read-write.
bool isReadOnlyMode(const std::string& mode) {
    const std::string m = dbf::toLower(mode);
    if (m.find("write") != std::string::npos || m.find("share") != std::string::npos) return false;
    if (m.find("read") != std::string::npos) return true;
    throw ProviderError("Der Zugriffsmodus „" + mode + "“ ist nicht bekannt.");
}

}  // namespace

ConnectionString::ConnectionString(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto eq = text.find('=', i);
        const auto semicolon = text.find(';', i);
        if (eq == std::string_view::npos ||
            (semicolon != std::string_view::npos && semicolon < eq)) {
            // A part without "=": only blanks are allowed there.
            const auto end = semicolon == std::string_view::npos ? text.size() : semicolon;
            if (!trimmed(text.substr(i, end - i)).empty())
                throw ProviderError("Die Verbindungszeichenfolge ist fehlerhaft bei „" +
                                    std::string(text.substr(i, end - i)) + "“.");
            i = end + 1;
            continue;
        }
        const std::string keyword(trimmed(text.substr(i, eq - i)));
        std::size_t j = eq + 1;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        std::string value;
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
            const char quote = text[j++];
            for (;; ++j) {
                if (j >= text.size())
                    throw ProviderError("In der Verbindungszeichenfolge fehlt ein schließendes " +
                                        std::string(1, quote) + " nach „" + keyword + "“.");
                if (text[j] == quote) {
                    if (j + 1 < text.size() && text[j + 1] == quote) {
                        value += quote;
                        ++j;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text[j];
            }
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (j < text.size() && text[j] != ';')
                throw ProviderError("Die Verbindungszeichenfolge ist nach dem Wert von „" +
                                    keyword + "“ fehlerhaft.");
        } else {
            const auto end = text.find(';', j);
            value =
                trimmed(text.substr(j, (end == std::string_view::npos ? text.size() : end) - j));
            j = end == std::string_view::npos ? text.size() : end;
        }
        if (keyword.empty())
            throw ProviderError("Die Verbindungszeichenfolge enthält einen Wert ohne Namen.");
        m_pairs.emplace_back(keyword, value);
        i = j + 1;
    }
}

std::optional<std::string> ConnectionString::value(std::string_view keyword) const {
    for (auto it = m_pairs.rbegin(); it != m_pairs.rend(); ++it)
        if (dbf::equalsIgnoringCase(it->first, keyword)) return it->second;
    return std::nullopt;
}

DataSource ConnectionString::dataSource() const {
    const auto provider = value("Provider");
    if (!provider || !isKnownProvider(*provider))
        throw ProviderError("Der Provider „" + provider.value_or("") + "“ ist nicht bekannt.");
    const auto source = value("Data Source");
    if (!source || source->empty())
        throw ProviderError("In der Verbindung ist kein Datenverzeichnis (Data Source) angegeben.");
    DataSource result;
    result.directory = dataDirectory(*source);
    if (const auto mode = value("Mode")) result.readOnly = isReadOnlyMode(*mode);
    if (const auto collation = value("Collating Sequence");
        collation && !dbf::equalsIgnoringCase(*collation, "MACHINE"))
        throw ProviderError("Die Sortierfolge „" + *collation +
                            "“ wird nicht unterstützt; nur MACHINE.");
    if (const auto deleted = value("Deleted"))
        result.hideDeleted = parseBoolean("Deleted", *deleted);
    return result;
}

std::string ConnectionString::quoteValue(std::string_view value) {
    if (value.find_first_of(";\"'") == std::string_view::npos) return std::string(value);
    // Blanks at either end stay outside the quotes, so that parsing trims them
    // as it trims an unquoted value.
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    const std::string_view core = value.substr(first, last + 1 - first);
    const char quote = core.find('"') == std::string_view::npos    ? '"'
                       : core.find('\'') == std::string_view::npos ? '\''
                                                                   : '"';
    std::string out(value.substr(0, first));
    out += quote;
    for (char c : core) {
        out += c;
        if (c == quote) out += c;
    }
    out += quote;
    out += value.substr(last + 1);
    return out;
}

}  // namespace kimset::provider
