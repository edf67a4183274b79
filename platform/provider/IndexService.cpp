#include "platform/provider/IndexService.h"

#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/change/TagRebuild.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/index/IndexCheck.h"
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
    std::vector<IndexService::TagReport> reports;
    for (auto& tag : dbf::rebuildDifferingTags(path))
        reports.push_back({std::move(tag.tag),
                           tag.outcome == dbf::RebuiltTag::Outcome::Consistent ? State::Consistent
                           : tag.outcome == dbf::RebuiltTag::Outcome::Rebuilt  ? State::Rebuilt
                                                                              : State::NotCheckable,
                           std::move(tag.detail)});
    return reports;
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
