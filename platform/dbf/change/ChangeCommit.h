#pragma once
#include <functional>

#include "platform/dbf/change/CommitObserver.h"
#include "platform/dbf/change/CommitPlan.h"

namespace kimset::dbf {

class File;
class Table;

// The one order in which every change is committed, whichever kind made its
// plan: the journal written and synced, the memos written and synced (before
// the records point to them), the table written and synced beside the
// index's new nodes, the index's roots switched and its old pages freed, and
// the journal invalidated. A failure before that rolls back what was written,
// from the journal, and is thrown on.
class ChangeCommit {
  public:
    // Writes the table's part of the change into `tableFile` and syncs it.
    using ApplyToTable = std::function<void(File& tableFile)>;

    static void run(const Table& table, File& tableFile, CommitPlan& plan,
                    const ApplyToTable& apply, CommitObserver* observer);
    // After a commit: the table's counters, its records and its index are
    // read again once they are next asked for. The change is made: a failure
    // to read them is none of the change's (the counters stay as read
    // before; the index's failure shows where it is asked for).
    static void rereadAfterCommit(Table& table) noexcept;
};

}  // namespace kimset::dbf
