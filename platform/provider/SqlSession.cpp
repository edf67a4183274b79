#include "provider/SqlSession.h"

#include <filesystem>

#include "dbf/change/TableOpener.h"
#include "dbf/change/TableWriteHandle.h"
#include "dbf/core/DbfError.h"
#include "dbf/core/LetterCase.h"
#include "dbf/index/IndexCheck.h"
#include "dbf/index/TagRepair.h"
#include "dbf/lock/LockSet.h"
#include "dbf/os/File.h"
#include "dbf/os/FileSystem.h"
#include "dbf/os/PathText.h"
#include "dbf/table/Table.h"
#include "provider/ConnectionString.h"
#include "provider/ProviderError.h"
#include "provider/SqliteConnection.h"
#include "provider/TableDirectory.h"

namespace kimset::provider {

namespace {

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

SqlSession::SqlSession(const std::string& connectionString) {
    const ConnectionString settings(connectionString);
    const auto provider = settings.value("Provider");
    if (!provider || !isKnownProvider(*provider))
        throw ProviderError("Der Provider „" + provider.value_or("") + "“ ist nicht bekannt.");
    const auto source = settings.value("Data Source");
    if (!source || source->empty())
        throw ProviderError("In der Verbindung ist kein Datenverzeichnis (Data Source) angegeben.");
    ModuleContext context;
    context.directory = dataDirectory(*source);
    if (const auto mode = settings.value("Mode")) context.readOnly = isReadOnlyMode(*mode);
    if (const auto collation = settings.value("Collating Sequence");
        collation && !dbf::equalsIgnoringCase(*collation, "MACHINE"))
        throw ProviderError("Die Sortierfolge „" + *collation +
                            "“ wird nicht unterstützt; nur MACHINE.");
    if (const auto deleted = settings.value("Deleted"))
        context.hideDeleted = parseBoolean("Deleted", *deleted);
    m_connection = std::make_unique<SqliteConnection>(std::move(context));
}

SqlSession::~SqlSession() = default;

SqlSession::PositionalStatement SqlSession::positional(const std::string& sql) {
    const Prepared prepared = m_connection->prepare(sql);
    const int count = sqlite3_bind_parameter_count(prepared.get());
    if (count == 0) return {sql, {}};
    // SQLite writes the statement out with each marker replaced by its bound
    // value: bound to a mark that the statement does not hold, each becomes
    // findable. The mark is a control character with the marker's number.
    char mark = 1;
    while (sql.find(mark) != std::string::npos)
        if (++mark == ' ')
            throw ProviderError("Die Parameter der SQL-Anweisung sind nicht zu finden.");
    std::vector<std::string> marks;
    for (int i = 1; i <= count; ++i) {
        marks.push_back(std::string(1, mark) + std::to_string(i) + mark);
        sqlite3_bind_text(prepared.get(), i, marks.back().data(),
                          static_cast<int>(marks.back().size()), SQLITE_TRANSIENT);
    }
    char* expanded = sqlite3_expanded_sql(prepared.get());
    if (!expanded) throw ProviderError("Die Parameter der SQL-Anweisung sind nicht zu finden.");
    const std::string written(expanded);
    sqlite3_free(expanded);
    PositionalStatement result;
    for (std::size_t i = 0; i < written.size();) {
        // A bound mark is written as a string: '<mark>N<mark>'.
        if (written[i] == '\'' && i + 1 < written.size() && written[i + 1] == mark) {
            const std::size_t end = written.find(mark, i + 2);
            const int index = std::stoi(written.substr(i + 2, end - i - 2));
            const char* name = sqlite3_bind_parameter_name(prepared.get(), index);
            result.markers.push_back(name ? name : "?");
            result.text += '?';
            i = end + 2;  // the mark and the closing quote
        } else {
            result.text += written[i++];
        }
    }
    return result;
}

bool SqlSession::returnsRows(const std::string& sql) {
    return sqlite3_column_count(m_connection->prepare(sql).get()) > 0;
}

RowStream SqlSession::stream(const std::string& sql, const std::vector<dbf::Value>& parameters,
                             bool nameRecords) {
    return RowStream(*m_connection, sql, parameters, nameRecords);
}

ResultSet SqlSession::query(const std::string& sql, const std::vector<dbf::Value>& parameters) {
    RowStream rows = stream(sql, parameters, true);
    ResultSet result;
    result.columns = rows.columns();
    while (rows.next()) {
        result.rows.push_back(rows.row());
        if (rows.updatable()) result.records.push_back(rows.record());
    }
    if (!rows.updatable()) {
        result.records.clear();
        return result;
    }
    result.table = rows.table();
    result.sourceColumns = rows.sourceColumns();
    return result;
}

ExecResult SqlSession::execute(const std::string& sql, const std::vector<dbf::Value>& parameters) {
    const Prepared prepared = m_connection->prepare(sql);
    m_connection->bind(prepared.get(), parameters);
    // SQLite says the statement sets one column of one table to a value that
    // reads no row, under a condition that reads no row: where that holds for
    // every row, the engine writes the whole column in one pass.
    const StatementFacts& facts = prepared.facts;
    ModuleContext& context = m_connection->context();
    if (facts.updates.size() == 1 && !facts.readsRows && !facts.callsFunctions &&
        !facts.insertsOrDeletes && facts.selects == 0 && !context.readOnly && context.hideDeleted) {
        const auto& [table, column] = *facts.updates.begin();
        if (const auto filled = fillColumn(context, prepared.get(), table, column))
            return {*filled, 0, true};
    }
    int rc;
    while ((rc = sqlite3_step(prepared.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) m_connection->raise(sql);
    sqlite3* db = m_connection->db();
    return {sqlite3_changes64(db), sqlite3_last_insert_rowid(db)};
}

std::vector<std::filesystem::path> SqlSession::tableFiles(const std::string& table) const {
    const auto& directory = m_connection->context().directory;
    const TableDirectory tables(directory);
    if (table.empty()) {
        if (tables.files().empty())
            throw ProviderError("Im Datenverzeichnis „" + dbf::pathText(directory) +
                                "“ gibt es keine Tabellen.");
        return tables.files();
    }
    const auto file = tables.findFile(table);
    if (!file)
        throw ProviderError("Die Tabelle „" + table + "“ gibt es im Datenverzeichnis „" +
                            dbf::pathText(directory) + "“ nicht.");
    return {*file};
}

std::vector<SqlSession::IndexReport> SqlSession::checkIndexes(const std::string& table) {
    std::vector<IndexReport> reports;
    for (const auto& file : tableFiles(table)) {
        IndexReport report{dbf::pathText(file.filename()), std::nullopt, {}};
        try {
            const dbf::Table t = dbf::TableOpener::open(file, dbf::Table::Access::ReadOnly);
            report.tags = dbf::checkStructuralIndex(t);
        } catch (const dbf::DbfError& e) {
            report.problem = e.what();
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

namespace {

// The tags of one table rebuilt where they differ from its records.
std::vector<SqlSession::TagRebuild> rebuildTags(const std::filesystem::path& path) {
    using Outcome = SqlSession::TagRebuild::Outcome;
    dbf::Table table = dbf::TableOpener::open(path, dbf::Table::Access::ReadWrite);
    const std::string name = "Die Tabelle „" + table.name() + "“";
    if (table.structuralIndexMissing())
        throw dbf::DbfError(name + " ist als indiziert markiert, ihre Indexdatei fehlt.");
    if (!table.structuralIndex()) return {};
    // As a change locks: the header (no append half done), the records, then the index.
    dbf::TableWriteHandle write(table);
    dbf::LockSet locks;
    locks.lock(write.file(), dbf::FoxProLock::header(), name);
    table.refresh();
    locks.lock(write.file(), dbf::FoxProLock::table(table.recordCount()), name);
    dbf::File index(table.structuralIndexPath(), dbf::File::Mode::ReadWriteInFolder);
    locks.lock(index, dbf::FoxProLock::index(), "Der Index der Tabelle „" + table.name() + "“");
    table.refresh();
    table.reloadIndex();
    const auto before = dbf::checkStructuralIndex(table);
    std::vector<std::uint32_t> headers;
    for (const auto& tag : table.structuralIndex()->tags()) headers.push_back(tag.headerOffset);
    dbf::repairTags(table, index, headers);
    table.reloadIndex();
    table.refresh();
    const auto after = dbf::checkStructuralIndex(table);
    std::vector<SqlSession::TagRebuild> rebuilt;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto& now = after[i];
        const bool wasConsistent =
            i < before.size() && before[i].state == dbf::TagCheck::State::Consistent;
        switch (now.state) {
            case dbf::TagCheck::State::Consistent:
                rebuilt.push_back(
                    {now.tag, wasConsistent ? Outcome::Consistent : Outcome::Rebuilt, {}});
                break;
            default:
                rebuilt.push_back({now.tag, Outcome::LeftAlone, now.detail});
        }
    }
    return rebuilt;
}

}  // namespace

std::vector<SqlSession::RebuildReport> SqlSession::rebuildIndexes(const std::string& table) {
    if (m_connection->context().readOnly)
        throw ProviderError("Das Datenverzeichnis ist schreibgeschützt geöffnet (Mode=Read).");
    std::vector<RebuildReport> reports;
    for (const auto& file : tableFiles(table)) {
        RebuildReport report{dbf::pathText(file.filename()), std::nullopt, {}};
        try {
            report.tags = rebuildTags(file);
        } catch (const dbf::LockError& e) {
            throw LockRefused(e.what());
        } catch (const dbf::DbfError& e) {
            report.problem = e.what();
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

}  // namespace kimset::provider
