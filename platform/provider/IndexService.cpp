#include "platform/provider/IndexService.h"

#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/change/TableWriteHandle.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/TagRepair.h"
#include "platform/dbf/lock/LockSet.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/Table.h"
#include "platform/provider/ProviderError.h"
#include "platform/provider/TableDirectory.h"

namespace kimset::provider {

IndexService::IndexService(DataSource source) : m_source(std::move(source)) {}

std::vector<std::filesystem::path> IndexService::tableFiles(const std::string& table) const {
    const auto& directory = m_source.directory;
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

std::vector<IndexService::TableReport> IndexService::checkIndexes(const std::string& table) {
    using State = TagReport::State;
    std::vector<TableReport> reports;
    for (const auto& file : tableFiles(table)) {
        TableReport report{dbf::pathText(file.filename()), std::nullopt, {}};
        try {
            const dbf::Table t = dbf::TableOpener::open(file, dbf::Table::Access::ReadOnly);
            for (auto& tag : dbf::checkStructuralIndex(t))
                report.tags.push_back(
                    {std::move(tag.tag),
                     tag.state == dbf::TagCheck::State::Consistent ? State::Consistent
                     : tag.state == dbf::TagCheck::State::Fault    ? State::Damaged
                                                                   : State::NotCheckable,
                     std::move(tag.detail)});
        } catch (const dbf::DbfError& e) {
            report.problem = e.what();
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

namespace {

// The tags of one table rebuilt where they differ from its records.
std::vector<IndexService::TagReport> rebuildTags(const std::filesystem::path& path) {
    using State = IndexService::TagReport::State;
    dbf::Table table = dbf::TableOpener::open(path, dbf::Table::Access::ReadWrite);
    const std::string name = "Die Tabelle „" + table.name() + "“";
    if (table.structuralIndexMissing())
        throw dbf::DbfError(name + " ist als indiziert markiert, ihre Indexdatei fehlt.");
    if (!table.structuralIndex()) return {};
    // As a change locks: the header (no append half done), the records, then the index.
    // The files outlive the locks taken on them.
    dbf::TableWriteHandle write(table);
    dbf::File index;
    dbf::LockSet locks;
    locks.lock(write.file(), dbf::FoxProLock::header(), name);
    table.refresh();
    locks.lock(write.file(), dbf::FoxProLock::table(table.recordCount()), name);
    index = dbf::File(table.structuralIndexPath(), dbf::File::Mode::ReadWriteInFolder);
    locks.lock(index, dbf::FoxProLock::index(), "Der Index der Tabelle „" + table.name() + "“");
    table.refresh();
    table.reloadIndex(&index);
    const auto before = dbf::checkStructuralIndex(table);
    std::vector<std::uint32_t> headers;
    for (const auto& tag : table.structuralIndex()->tags()) headers.push_back(tag.headerOffset);
    dbf::repairTags(table, index, headers);
    table.reloadIndex(&index);
    table.refresh();
    const auto after = dbf::checkStructuralIndex(table);
    std::vector<IndexService::TagReport> rebuilt;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto& now = after[i];
        const bool wasConsistent =
            i < before.size() && before[i].state == dbf::TagCheck::State::Consistent;
        switch (now.state) {
            case dbf::TagCheck::State::Consistent:
                rebuilt.push_back(
                    {now.tag, wasConsistent ? State::Consistent : State::Rebuilt, {}});
                break;
            default:
                rebuilt.push_back({now.tag, State::NotCheckable, now.detail});
        }
    }
    return rebuilt;
}

}  // namespace

std::vector<IndexService::TableReport> IndexService::rebuildIndexes(const std::string& table) {
    if (m_source.readOnly)
        throw ProviderError("Das Datenverzeichnis ist schreibgeschützt geöffnet (Mode=Read).");
    std::vector<TableReport> reports;
    for (const auto& file : tableFiles(table)) {
        TableReport report{dbf::pathText(file.filename()), std::nullopt, {}};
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
