#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dbf/cdx/TreeReplacement.h"
#include "platform/dbf/change/Journal.h"
#include "platform/dbf/index/InPlaceIndexEdit.h"
#include "platform/dbf/index/IndexEntry.h"
#include "platform/dbf/lock/LockSet.h"
#include "platform/dbf/memo/MemoWriter.h"
#include "platform/dbf/os/File.h"

namespace kimset::dbf {

class CompoundIndex;
class Table;
struct IndexTag;

// What a commit writes besides the table, and the journal's contents: made
// by a change (a record change or a column fill) under its locks, run by
// ChangeCommit.
struct CommitPlan {
    // The index pages a commit writes, and the locked index file.
    struct IndexUpdate {
        File file;
        LockSet locks;  // released before the file closes
        std::optional<TreeReplacement> rebuild;
        std::optional<InPlaceIndexEdit> inPlace;  // instead, for a change of a few records
        std::vector<std::uint32_t> tags;          // header offsets of the tags changed
    };
    // Plans the tags' edits in their trees into `update.inPlace` over the
    // index as read under its lock; false where a tag is not edited so (then
    // the tags are rebuilt).
    using InPlacePlanner = std::function<bool(IndexUpdate& update, const CompoundIndex& index,
                                              const std::vector<const IndexTag*>& tags)>;

    // The original bytes of all the commit writes, and the files' sizes: the
    // table first, then the index and the memo file where they are written.
    Journal::Ranges ranges;
    std::vector<Journal::Target> targets;
    IndexUpdate index;
    std::unique_ptr<MemoWriter> memos;  // the memos placed, where the change has any

    // Opens and locks the index file, reads its trees again under the lock
    // and lays out the new nodes of the tags `affected` gives (asked again
    // after the index is read anew) over `records` records as `source`
    // gives them; `alike` tells, per tag, runs of records with one key.
    // `inPlace`, where given, is tried first.
    void planIndex(Table& table, const std::function<std::vector<const IndexTag*>()>& affected,
                   std::uint32_t records, const RecordSource& source,
                   const std::function<RecordsAlike(const IndexTag&)>& alike,
                   const InPlacePlanner& inPlace = {});
    // Room in the ranges for the index's part and `more` bytes.
    void reserve(std::size_t more);
    // Journals the index's pointers and appended pages, and the memos'
    // writes, after the table's own ranges and target.
    void addIndexAndMemoOriginals();
};

}  // namespace kimset::dbf
