#include "platform/dbf/change/CommitPlan.h"

#include <algorithm>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

namespace {

// Journals one write to a file beside the table: what it overwrites with the
// original bytes, and what reaches past the file's original end as appended.
void journalWrite(Journal::Ranges& ranges, std::uint8_t target, const File& file,
                  std::uint64_t originalSize, std::uint64_t offset, const Bytes& bytes) {
    const std::uint64_t end = offset + bytes.size();
    if (offset < originalSize) {
        const auto inside =
            static_cast<std::size_t>(std::min<std::uint64_t>(end, originalSize) - offset);
        const Bytes old = file.read(offset, inside);
        ranges.add(target, offset, old.data(), bytes.data(), inside);
    }
    if (end > originalSize) {
        const std::uint64_t from = std::max(offset, originalSize);
        ranges.addAppended(target, from, bytes.data() + (from - offset),
                           static_cast<std::size_t>(end - from));
    }
}

}  // namespace

void CommitPlan::planIndex(Table& table,
                           const std::function<std::vector<const IndexTag*>()>& affected,
                           std::uint32_t records, const RecordSource& source,
                           const std::function<RecordsAlike(const IndexTag&)>& alike,
                           const InPlacePlanner& inPlace) {
    if (affected().empty()) return;
    index.file = File(table.structuralIndex()->path(), File::Mode::ReadWriteInFolder);
    index.locks.lock(index.file, FoxProLock::index(),
                     "Der Index der Tabelle „" + table.name() + "“");
    // Others may have changed the index since the table was opened: its
    // trees are read again under the lock.
    table.reloadIndex(&index.file);
    const CompoundIndex* current = table.structuralIndex();
    if (!current)
        throw DbfError("Der Strukturindex der Tabelle „" + table.name() +
                       "“ fehlt; ohne ihn wird die Tabelle nicht geändert.");
    const std::vector<const IndexTag*> tags = affected();
    if (inPlace && inPlace(index, *current, tags)) return;
    index.inPlace.reset();
    index.tags.clear();
    index.rebuild.emplace(index.file, *current);
    for (const IndexTag* tag : tags) {
        std::uint8_t filler = 0;
        const IndexKeys keys = expectedKeys(table, *tag, &filler, records, source, alike(*tag));
        if (const std::size_t repeated = keys.firstRepeatedKey();
            (tag->options & cdx::kCandidate) && repeated < keys.size())
            throw DbfError("Der Wert in Datensatz " + std::to_string(keys.record(repeated)) +
                           " verletzt die Eindeutigkeit des Index-Tags „" + tag->name + "“ (" +
                           tag->keyExpression + ") der Tabelle „" + table.name() + "“.");
        // Walks the old tree, before anything is written: a damaged one is
        // refused now, not found after the table was written.
        index.rebuild->addTag(*tag, keys, filler);
        index.tags.push_back(tag->headerOffset);
    }
    index.rebuild->finish();
}

void CommitPlan::reserve(std::size_t more) {
    std::size_t indexBytes = 0;
    if (index.rebuild) {
        indexBytes += index.rebuild->undo().size() * (24 + 8);
        for (const auto& w : index.rebuild->nodes()) indexBytes += w.bytes.size() / 64 + 64;
    }
    if (index.inPlace)
        for (const auto& r : index.inPlace->overwritten()) indexBytes += 2 * r.before.size() + 24;
    ranges.reserve(more + indexBytes);
}

void CommitPlan::addIndexAndMemoOriginals() {
    if (index.inPlace) {
        // Every range overwritten, and of the new pages their checksums.
        for (const auto& r : index.inPlace->overwritten())
            ranges.add(1, r.offset, r.before.data(), r.after.data(), r.before.size());
        for (const auto& w : index.inPlace->appended())
            ranges.addAppendedPages(1, w.offset, w.bytes.data(), w.bytes.size());
        targets.push_back({pathText(index.file.path().filename()), index.inPlace->originalSize(),
                           index.inPlace->size()});
    }
    if (index.rebuild) {
        // The old pages stay as they are until the new roots are in place:
        // a rollback needs the pointers and links it changes, and to know
        // the nodes beyond the file's old end as its own (by their checksums).
        const TreeReplacement& rebuild = *index.rebuild;
        for (const auto& u : rebuild.undo())
            ranges.add(1, u.offset, u.before.data(), u.after.data(), u.before.size());
        const std::uint64_t originalEnd = rebuild.originalSize();
        for (const auto& w : rebuild.nodes()) {
            const std::uint64_t end = w.offset + w.bytes.size();
            if (end <= originalEnd) continue;
            const std::uint64_t from = std::max(w.offset, originalEnd);
            ranges.addAppendedPages(1, from, w.bytes.data() + (from - w.offset),
                                    static_cast<std::size_t>(end - from));
        }
        targets.push_back({pathText(index.file.path().filename()), originalEnd, rebuild.size()});
    }
    if (memos) {
        // What the memos overwrite, and what they append beyond the old end.
        const auto memoTarget = static_cast<std::uint8_t>(targets.size());
        const std::uint64_t memoSize = memos->originalSize();
        std::uint64_t memoChangedSize = memoSize;
        // A memo file may end part-way through its last block; the hole up to
        // the first new block reads as zeros and belongs to the change too.
        std::uint64_t firstAppended = UINT64_MAX;
        for (const auto& w : memos->writes())
            if (w.offset + w.bytes.size() > memoSize)
                firstAppended = std::min(firstAppended, w.offset);
        if (firstAppended != UINT64_MAX && firstAppended > memoSize) {
            const Bytes hole(static_cast<std::size_t>(firstAppended - memoSize), 0);
            ranges.addAppended(memoTarget, memoSize, hole.data(), hole.size());
        }
        for (const auto& w : memos->writes()) {
            memoChangedSize = std::max(memoChangedSize, w.offset + w.bytes.size());
            journalWrite(ranges, memoTarget, memos->file(), memoSize, w.offset, w.bytes);
        }
        targets.push_back({pathText(memos->file().path().filename()), memoSize, memoChangedSize});
    }
}

}  // namespace kimset::dbf
