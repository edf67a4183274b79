#pragma once
#include <cstdint>
#include <vector>

#include "platform/dbf/change/CommitObserver.h"
#include "platform/dbf/change/CommitPlan.h"
#include "platform/dbf/change/IndexAdmission.h"
#include "platform/dbf/change/MemoPlacement.h"
#include "platform/dbf/change/RecordPatches.h"
#include "platform/dbf/change/StoredValue.h"
#include "platform/dbf/change/TableWriteHandle.h"
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/Value.h"
#include "platform/dbf/lock/LockSet.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableHeaderWriter.h"

namespace kimset::dbf {

// The changes of one statement to one table, record by record, applied
// all-or-nothing by commit(): values written into fields in place, records
// marked or unmarked as deleted, blank records appended. Each change is
// checked when it is made; nothing touches the file before commit(). Commit
// locks as Visual FoxPro does and hands its plan to ChangeCommit, which
// journals, applies and syncs. (A whole column is written by ColumnFill.)
class TableChange {
  public:
    using Observer = CommitObserver;

    explicit TableChange(Table& table, Observer* observer = nullptr);
    ~TableChange();
    TableChange(const TableChange&) = delete;
    TableChange& operator=(const TableChange&) = delete;

    Table& table() { return m_table; }
    bool empty() const { return m_patches.empty() && m_appended == 0; }

    void setValue(std::uint32_t record, const Field& field, const Value& value);
    void setDeleted(std::uint32_t record, bool deleted);
    // Appends a blank record (nullable fields NULL, autoincrement numbered)
    // and returns its number. Holds the header lock until commit or discard.
    std::uint32_t appendBlank();
    // Commits in steps: takes the locks, places the memos, plans the index
    // update, gathers the original bytes, and runs the commit's order
    // (ChangeCommit). On failure the journal rolls the files back.
    void commit();
    void discard();
    // How many records a commit may change and still edit the index's trees
    // in place; more (or 0) rebuild the affected tags (benchmarks compare).
    static constexpr std::size_t kRecordsEditedInPlace = 16;
    void editIndexInPlaceUpTo(std::size_t records) { m_inPlaceRecords = records; }

  private:
    // The records there were before this change appended any.
    std::uint32_t baseCount() const;
    std::uint8_t currentByte(std::uint32_t record, std::uint32_t offset);
    void putBytes(std::uint32_t record, std::uint32_t offset, const Bytes& bytes);
    void setFlagBit(std::uint32_t record, int bit, bool on);
    void checkRecord(std::uint32_t record) const;
    void requireWritable() const;
    // Checks a memo write and queues it for commit.
    void setMemo(std::uint32_t record, const Field& field, const Value& value);
    // The index tags the change rewrites.
    std::vector<const IndexTag*> affectedTags() const;

    // The steps of commit().
    void takeLocks();
    void planIndex(CommitPlan& plan);
    // Record r as the change leaves it: the table's, the patches laid over
    // it by `overlay`, or one appended; in `rec`.
    const Bytes& recordAfter(std::uint32_t r, RecordPatches::Overlay& overlay, Bytes& rec) const;
    // Edits the tags in their trees instead, where a few records change;
    // false where a tag is not edited so (then the tags are rebuilt).
    bool planIndexInPlace(CommitPlan::IndexUpdate& update, const CompoundIndex& index,
                          const std::vector<const IndexTag*>& affected);
    void gatherOriginals(CommitPlan& plan);
    void apply(File& file) const;
    void finish();
    // What a commit writes into the table's header.
    TableHeaderWriter headerUpdate() const;
    std::uint64_t recordOffset(std::uint32_t record) const;

    Table& m_table;
    Observer* m_observer;
    RecordPatches m_patches;
    // The records the table held when the change began (read again under
    // the header lock where the change takes it).
    mutable std::uint32_t m_baseCount = 0;
    mutable bool m_baseCountStale = false;
    std::uint32_t m_appended = 0;
    Bytes m_appendedRecords;  // the new records, complete
    Bytes m_tail;  // what a commit writes after the last record: the new ones, the end mark
    Date m_today;  // the header's date of the last update
    std::vector<std::int32_t> m_nextAutoIncrement;  // per field, after the appends
    AdmittedFields m_fieldChanged;
    bool m_deletionChanged = false;
    bool m_holdsEveryRecord = false;  // the table lock taken, not single records'
    std::size_t m_inPlaceRecords = kRecordsEditedInPlace;
    MemoPlacement m_memos;
    StoredValue m_scratch;  // encoded value, reused
    TableWriteHandle m_write;
    LockSet
        m_locks;  // the table's locks, held until commit or discard; released before m_write closes
};

}  // namespace kimset::dbf
