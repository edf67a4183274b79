#include "provider/SqlSession.h"

#include <filesystem>

#include "dbf/DbfError.h"
#include "dbf/change/LockSet.h"
#include "dbf/change/TableOpener.h"
#include "dbf/index/IndexCheck.h"
#include "dbf/index/IndexRepair.h"
#include "dbf/os/File.h"
#include "dbf/os/FileSystem.h"
#include "dbf/os/PathText.h"
#include "dbf/table/Table.h"
#include "dbf/text/Text.h"
#include "provider/ConnectionString.h"
#include "provider/ProviderError.h"
#include "provider/SqliteConnection.h"
#include "provider/TableDirectory.h"

namespace kimset::provider {

SqlSession::SqlSession(const std::string& connectionString)
    : SqlSession(ConnectionString(connectionString).dataSource()) {}

SqlSession::SqlSession(const DataSource& source) {
    ModuleContext context;
    context.directory = source.directory;
    context.readOnly = source.readOnly;
    context.hideDeleted = source.hideDeleted;
    m_connection = std::make_unique<SqliteConnection>(std::move(context));
}

SqlSession::~SqlSession() = default;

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
    dbf::LockSet locks;
    locks.lock(table.file(), dbf::FoxProLock::header(), name);
    table.refresh();
    locks.lock(table.file(), dbf::FoxProLock::table(table.recordCount()), name);
    dbf::File index(table.structuralIndexPath(), dbf::File::Mode::ReadWriteInFolder);
    locks.lock(index, dbf::FoxProLock::index(), "Der Index der Tabelle „" + table.name() + "“");
    table.invalidateCache();
    table.reloadIndex();
    const auto before = dbf::checkStructuralIndex(table);
    std::vector<std::uint32_t> headers;
    for (const auto& tag : table.structuralIndex()->tags()) headers.push_back(tag.headerOffset);
    dbf::repairTags(table, index, headers);
    table.reloadIndex();
    table.invalidateCache();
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
