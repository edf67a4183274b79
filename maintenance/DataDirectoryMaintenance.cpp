#include "maintenance/DataDirectoryMaintenance.h"

#include "dbf/change/TableOpener.h"
#include "maintenance/AccountMaintenance.h"
#include "maintenance/LockRetry.h"
#include "maintenance/RowCells.h"
#include "provider/SqlSession.h"

namespace kimset::maintenance {

std::optional<std::int64_t> runStatement(std::string_view directory, const std::string& sql,
                                         const std::vector<std::string>& values, RowReceiver& out,
                                         std::chrono::milliseconds lockWait) {
    // Text: the column's affinity makes a number of it where the column is numeric.
    const std::vector<dbf::Value> parameters(values.begin(), values.end());
    provider::SqlSession session(buildConnectionString(directory));
    if (!session.returnsRows(sql))
        return retryWhileLocked(lockWait,
                                [&] { return session.execute(sql, parameters).rowsAffected; });
    streamRows(session, sql, parameters, out);
    return std::nullopt;
}

std::vector<TableFinding> checkIndexes(std::string_view directory, const std::string& table) {
    std::vector<TableFinding> findings;
    for (auto& report : provider::SqlSession(buildConnectionString(directory, AccessMode::Read))
                            .checkIndexes(table)) {
        TableFinding finding{std::move(report.table), std::move(report.problem), {}};
        for (auto& tag : report.tags) {
            using State = dbf::TagCheck::State;
            finding.tags.push_back({std::move(tag.tag),
                                    tag.state == State::Consistent ? TagFinding::State::Consistent
                                    : tag.state == State::Fault    ? TagFinding::State::Damaged
                                                                : TagFinding::State::NotCheckable,
                                    std::move(tag.detail)});
        }
        findings.push_back(std::move(finding));
    }
    return findings;
}

std::vector<TableFinding> rebuildIndexes(std::string_view directory, const std::string& table,
                                         std::chrono::milliseconds lockWait) {
    provider::SqlSession session(buildConnectionString(directory));
    const auto reports = retryWhileLocked(lockWait, [&] { return session.rebuildIndexes(table); });
    std::vector<TableFinding> findings;
    for (const auto& report : reports) {
        TableFinding finding{report.table, report.problem, {}};
        for (const auto& tag : report.tags) {
            using Outcome = provider::SqlSession::TagRebuild::Outcome;
            finding.tags.push_back(
                {tag.tag,
                 tag.outcome == Outcome::Consistent ? TagFinding::State::Consistent
                 : tag.outcome == Outcome::Rebuilt  ? TagFinding::State::Rebuilt
                                                    : TagFinding::State::NotCheckable,
                 tag.detail});
        }
        findings.push_back(std::move(finding));
    }
    return findings;
}

std::uint64_t interruptedChangesRolledBack() { return dbf::TableOpener::rollbacks(); }

}  // namespace kimset::maintenance
