#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kimset::dbf {

// What a rebuild did with one tag.
struct RebuiltTag {
    enum class Outcome {
        Consistent,  // its entries were what the records give: left as it was
        Rebuilt,     // built anew from the records
        LeftAlone,   // not evaluated, or still differing: `detail` says why
    };
    std::string tag;
    Outcome outcome = Outcome::Consistent;
    std::string detail;
};

// Rebuilds the tags of the table's structural index that differ from its
// records, as the host's REINDEX does: under the header's, the records' and
// the index's locks, taken in a change's order, each new tree in free and
// new pages and switched to once it is on the disk (the rollback's own
// repair). Nothing for a table without an index; throws DbfError where its
// index is missing, LockError where the host holds a lock.
std::vector<RebuiltTag> rebuildDifferingTags(const std::filesystem::path& table);

}  // namespace kimset::dbf
