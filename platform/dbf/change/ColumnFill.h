#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/dbf/change/CommitObserver.h"
#include "platform/dbf/change/RecordPatches.h"
#include "platform/dbf/change/StoredValue.h"
#include "platform/dbf/change/TableWriteHandle.h"
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/Value.h"
#include "platform/dbf/lock/LockSet.h"

namespace kimset::dbf {

struct CommitPlan;
class Table;
struct Field;
struct IndexTag;

// Writes one value into one field of every record not marked deleted, in one
// pass at commit under the table lock: journaled as one value and a stride,
// beside the null flags it changes. The value is checked when the fill is
// made; nothing touches the file before commit().
class ColumnFill {
  public:
    ColumnFill(Table& table, const Field& field, const Value& value,
               CommitObserver* observer = nullptr);
    ColumnFill(const ColumnFill&) = delete;
    ColumnFill& operator=(const ColumnFill&) = delete;

    // Locks the header and the records, finds the live records and what they
    // hold, and commits (ChangeCommit) unless no byte changes.
    void commit();
    // How many records the committed fill wrote.
    std::uint32_t filledRecords() const { return m_filled; }

  private:
    void takeLocks();
    // Finds the records the fill writes and the null flags it changes.
    void planFill();
    // How many records from `record` on the fill writes, one after the
    // other; 0 when it does not write `record`.
    std::uint32_t filledFrom(std::uint32_t record) const;
    void planIndex(CommitPlan& plan);
    void gatherOriginals(CommitPlan& plan);
    void apply(File& file) const;
    void finish();
    std::uint64_t recordOffset(std::uint32_t record) const;

    Table& m_table;
    CommitObserver* m_observer;
    const Field& m_field;
    StoredValue m_stored;  // what the field is filled with
    std::uint32_t m_baseCount = 0;
    // The runs of consecutive live records the fill writes (first record,
    // count), and what those records hold in the field now, one after the other.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_runs;
    Bytes m_originals;
    RecordPatches m_flags;  // the null flags the fill changes
    Date m_today;           // the header's date of the last update
    std::uint32_t m_filled = 0;
    TableWriteHandle m_write;
    LockSet m_locks;  // the table's locks, held during commit; released before m_write closes
};

}  // namespace kimset::dbf
