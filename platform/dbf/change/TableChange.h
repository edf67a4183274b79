#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dbf/cdx/TreeReplacement.h"
#include "dbf/change/Journal.h"
#include "dbf/core/Bytes.h"
#include "dbf/core/Value.h"
#include "dbf/lock/LockSet.h"
#include "dbf/memo/MemoWriter.h"
#include "dbf/table/Table.h"
#include "dbf/table/TableHeaderWriter.h"

namespace kimset::dbf {

// The changes of one statement to one table, applied all-or-nothing by commit():
// values written into fields in place, records marked or unmarked as deleted,
// blank records appended. Each change is checked when it is made; nothing
// touches the file before commit(). Commit locks as Visual FoxPro does, writes
// the original bytes to the journal, applies the change and syncs.
class TableChange {
  public:
    // Watches a commit (crash tests stop the process at a step).
    class Observer {
      public:
        virtual ~Observer() = default;
        // The change is applied to the table and its index, the journal not yet removed.
        virtual void applied() = 0;
    };

    explicit TableChange(Table& table, Observer* observer = nullptr);
    ~TableChange();
    TableChange(const TableChange&) = delete;
    TableChange& operator=(const TableChange&) = delete;

    Table& table() { return m_table; }
    bool empty() const { return m_patches.empty() && m_appended == 0 && !m_fill; }

    void setValue(std::uint32_t record, const Field& field, const Value& value);
    void setDeleted(std::uint32_t record, bool deleted);
    // Writes `value` into `field` of every record not marked deleted, in one
    // pass at commit under the table lock; journaled as one value and a
    // stride. A change holds one such fill and nothing else; filledRecords()
    // tells after commit how many records it wrote.
    void setColumn(const Field& field, const Value& value);
    std::uint32_t filledRecords() const { return m_filled; }
    // Appends a blank record (nullable fields NULL, autoincrement numbered)
    // and returns its number. Holds the header lock until commit or discard.
    std::uint32_t appendBlank();
    // Commits in steps: takes the locks, plans the index update, gathers the
    // original bytes, writes the journal, applies the change, keeps the index,
    // and removes the journal. On failure the journal rolls the files back.
    void commit();
    void discard();

  private:
    // Bytes to write into an existing record; the data sits in m_patchData.
    struct Patch {
        std::uint32_t record;
        std::uint16_t offset;  // inside the record
        std::uint16_t length;
        std::uint32_t data;
    };
    std::uint8_t currentByte(std::uint32_t record, std::uint32_t offset);
    void putBytes(std::uint32_t record, std::uint32_t offset, const Bytes& bytes);
    void setFlagBit(std::uint32_t record, int bit, bool on);
    void checkRecord(std::uint32_t record) const;
    void requireWritable() const;
    // Refuses fields no change may write: system fields and autoincrement counters.
    void requireChangeable(const Field& field) const;
    // Refuses further changes once a whole-column fill is gathered.
    void refuseAfterFill() const;
    void checkIndexFor(const Field& field);
    // Drops what would write the bytes a record holds already (read under the locks).
    void dropUnchanged();
    // The index tags the change rebuilds.
    std::vector<const IndexTag*> affectedTags() const;
    void admitIndexChange(const std::vector<IndexTag>& tags) const;

    // The index pages a commit writes, and the locked index file.
    struct IndexUpdate {
        File file;
        LockSet locks;  // released before the file closes
        std::optional<TreeReplacement> rebuild;
        std::vector<std::uint32_t> tags;  // header offsets of the tags rebuilt
    };
    // A memo to place at commit, and where its block number goes: into the
    // patch data of an existing record or into an appended record.
    struct PendingMemo {
        std::uint32_t record;
        const Field* field;
        Bytes data;
        std::size_t pointerAt;
    };
    // Checks a memo write and queues it for commit.
    void setMemo(std::uint32_t record, const Field& field, const Value& value);
    // Places the queued memos under the memo file's lock and fills in their block numbers.
    void planMemos(std::unique_ptr<MemoWriter>& memos);
    void writeMemos(MemoWriter* memos);

    // The original bytes of all a commit writes, and the files' sizes.
    struct Originals {
        Journal::Ranges ranges;
        std::vector<Journal::Target> targets;
        std::vector<std::uint32_t> tags;
    };
    // The steps of commit().
    void takeLocks();
    // Opens and locks the index file and lays out its new nodes.
    void planIndexUpdate(IndexUpdate& update);
    Originals gatherOriginals(const IndexUpdate& index, MemoWriter* memos);
    Journal writeJournal(const Originals& originals);
    // Finds the records a fill writes and the null flags it changes.
    void planFill();
    // How many records from `record` on the fill writes, one after the
    // other; 0 when it does not write `record`.
    std::uint32_t filledFrom(std::uint32_t record) const;
    void apply();
    // apply(), and beside it the index's first steps.
    void applyBesideIndexNodes(IndexUpdate& index);
    // The index's other steps: the roots switched, the old pages freed.
    void keepIndex(IndexUpdate& index);
    void finish();
    // What a commit writes into the table's header.
    TableHeaderWriter headerUpdate() const;
    std::uint64_t recordOffset(std::uint32_t record) const;

    Table& m_table;
    Observer* m_observer;
    std::deque<Patch> m_patches;  // a deque: millions of rows must not be moved as it grows
    Bytes m_patchData;
    std::unordered_map<std::uint64_t, std::uint8_t> m_pendingBytes;  // record << 32 | offset
    std::uint32_t m_baseCount = 0;
    std::uint32_t m_appended = 0;
    Bytes m_appendedRecords;  // the new records, complete
    Bytes m_tail;  // what a commit writes after the last record: the new ones, the end mark
    Date m_today;  // the header's date of the last update
    std::vector<std::int32_t> m_nextAutoIncrement;  // per field, after the appends
    std::vector<bool> m_fieldChanged;  // per field: changed (and admitted by the index)
    bool m_deletionChanged = false;
    std::vector<PendingMemo> m_memos;
    Bytes m_scratch;  // encoded value, reused
    // A whole-column fill: the field, its stored bytes, the runs of
    // consecutive live records it writes (first record, count), and what
    // those records hold in the field now, one after the other.
    struct Fill {
        const Field* field;
        Bytes value;
        bool null;
        bool shortValue;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
        Bytes originals;
    };
    std::optional<Fill> m_fill;
    std::uint32_t m_filled = 0;
    LockSet m_locks;  // the table's locks, held until commit or discard
};

}  // namespace kimset::dbf
