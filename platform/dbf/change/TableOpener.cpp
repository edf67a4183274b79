#include "platform/dbf/change/TableOpener.h"

#include <atomic>

#include "platform/dbf/change/Journal.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/index/TagRepair.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/FileSystem.h"

namespace kimset::dbf {

namespace {

std::atomic<std::uint64_t> rollbacksDone{0};

// The table's file for a rollback, which writes: for writing where the table
// is opened for changes and the user may write it, else for reading.
File fileToRollBack(const std::filesystem::path& path, Table::Access access) {
    if (access == Table::Access::ReadWrite) {
        try {
            return File(path, File::Mode::ReadWriteInFolder);
        } catch (const DbfError&) {
        }
    }
    return File(path, File::Mode::ReadOnly);
}

}  // namespace

Table TableOpener::open(const std::filesystem::path& path, Table::Access access) {
    recover(path, access);
    return Table(path, access);
}

void TableOpener::recover(const std::filesystem::path& path, Table::Access access) {
    const auto journalPath = Journal::pathFor(path);
    if (nameKind(journalPath) == EntryKind::Missing) return;
    // Where the user may not write, the journal may still belong to a live
    // writer, which is no reason to refuse reading: the journal's lock tells,
    // and the reader waits for it.
    File table = fileToRollBack(path, access);
    const auto recovery = Journal::recover(journalPath, table);
    if (!recovery) return;
    // The originals are back (or, where a user of the host holds a record,
    // nothing is yet). The index tags the change rebuilt are checked against
    // the table as it now is, before the journal goes (or stays).
    if (File* index = recovery->indexFile()) {
        const Table restored(path, Table::Access::ReadOnly);
        if (restored.structuralIndex()) repairTags(restored, *index, recovery->tags());
    }
    recovery->finish();
    ++rollbacksDone;
}

std::uint64_t TableOpener::rollbacks() { return rollbacksDone; }

}  // namespace kimset::dbf
