#include "maintenance/DataDirectoryMaintenance.h"

#include "maintenance/AccountMaintenance.h"
#include "maintenance/DirectoryConnection.h"
#include "maintenance/LockRetry.h"
#include "maintenance/RowCells.h"
#include "platform/data/TADOCommand.h"
#include "platform/data/TADOConnection.h"

namespace kimset::maintenance {

namespace {

std::vector<TableFinding> findingsOf(std::vector<data::TADOConnection::IndexReport> reports) {
    std::vector<TableFinding> findings;
    for (auto& report : reports) {
        TableFinding finding{std::move(report.table), std::move(report.problem), {}};
        for (auto& tag : report.tags) {
            using State = decltype(tag.state);
            finding.tags.push_back({std::move(tag.tag),
                                    tag.state == State::Consistent ? TagFinding::State::Consistent
                                    : tag.state == State::Rebuilt  ? TagFinding::State::Rebuilt
                                    : tag.state == State::Damaged  ? TagFinding::State::Damaged
                                                                  : TagFinding::State::NotCheckable,
                                    std::move(tag.detail)});
        }
        findings.push_back(std::move(finding));
    }
    return findings;
}

}  // namespace

std::optional<std::int64_t> runStatement(std::string_view directory, const std::string& sql,
                                         const std::vector<std::string>& values, RowReceiver& out,
                                         std::chrono::milliseconds lockWait) {
    DirectoryConnection source(directory, AccessMode::ReadWrite);
    data::TADOCommand command(*source, sql);
    // Text: the column's affinity makes a number of it where the column is numeric.
    command.setParameters(std::vector<dbf::Value>(values.begin(), values.end()));
    if (!command.returnsRows())
        return retryWhileLocked(lockWait, [&] { return command.execute(); });
    streamRows(command.open(), out);
    return std::nullopt;
}

std::vector<TableFinding> checkIndexes(std::string_view directory, const std::string& table) {
    DirectoryConnection source(directory, AccessMode::Read);
    return findingsOf(source->checkIndexes(table));
}

std::vector<TableFinding> rebuildIndexes(std::string_view directory, const std::string& table,
                                         std::chrono::milliseconds lockWait) {
    DirectoryConnection source(directory, AccessMode::ReadWrite);
    return findingsOf(retryWhileLocked(lockWait, [&] { return source->rebuildIndexes(table); }));
}

std::uint64_t interruptedChangesRolledBack() {
    return data::TADOConnection::interruptedChangesRolledBack();
}

}  // namespace kimset::maintenance
