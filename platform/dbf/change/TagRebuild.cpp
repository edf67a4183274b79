/*
 * Checks a table's structural index against its records, has differing tags repaired, and reports
 * an outcome per tag. Opening through TableOpener first rolls back an interrupted change. The rest
 * runs under locks held until return, and the outcome comes from comparing a check before the
 * repair with one after it.
 */
#include "platform/dbf/change/TagRebuild.h"

#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/change/TableWriteHandle.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/TagRepair.h"
#include "platform/dbf/lock/LockSet.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

std::vector<RebuiltTag> rebuildDifferingTags(const std::filesystem::path& path) {
    Table table = TableOpener::open(path, Table::Access::ReadWrite);
    const std::string name = "Die Tabelle „" + table.name() + "“";
    if (table.structuralIndexMissing())
        throw DbfError(name + " ist als indiziert markiert, ihre Indexdatei fehlt.");
    if (!table.structuralIndex()) return {};
    // As a change locks: the header (no append half done), the records, then
    // the index. The files outlive the locks taken on them.
    TableWriteHandle write(table);
    File index;
    LockSet locks;
    locks.lock(write.file(), FoxProLock::header(), name);
    // The record count sizes the table lock below, so it is read again once the header lock keeps
    // appends out.
    table.refresh();
    locks.lock(write.file(), FoxProLock::table(table.recordCount()), name);
    index = File(table.structuralIndexPath(), File::Mode::ReadWriteInFolder);
    locks.lock(index, FoxProLock::index(), "Der Index der Tabelle „" + table.name() + "“");
    // Records may have changed while the later locks were being waited for, so both table and
    // index are read afresh before the first check.
    table.refresh();
    table.reloadIndex(&index);
    const auto before = checkStructuralIndex(table);
    std::vector<std::uint32_t> headers;
    for (const auto& tag : table.structuralIndex()->tags()) headers.push_back(tag.headerOffset);
    repairTags(table, index, headers);
    table.reloadIndex(&index);
    table.refresh();
    const auto after = checkStructuralIndex(table);
    std::vector<RebuiltTag> rebuilt;
    // Results are paired by position: Consistent in both checks stays Consistent, Consistent only
    // afterwards means Rebuilt, and a tag with no earlier counterpart counts as not consistent
    // before.
    for (std::size_t i = 0; i < after.size(); ++i) {
        const auto& now = after[i];
        const bool wasConsistent =
            i < before.size() && before[i].state == TagCheck::State::Consistent;
        if (now.state == TagCheck::State::Consistent)
            rebuilt.push_back(
                {now.tag,
                 wasConsistent ? RebuiltTag::Outcome::Consistent : RebuiltTag::Outcome::Rebuilt,
                 {}});
        else
            rebuilt.push_back({now.tag, RebuiltTag::Outcome::LeftAlone, now.detail});
    }
    return rebuilt;
}

}  // namespace kimset::dbf
