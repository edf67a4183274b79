#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dbf/cdx/IndexKeys.h"
#include "platform/dbf/cdx/IndexTag.h"
#include "platform/dbf/core/Bytes.h"

namespace kimset::dbf {

class Table;

// One entry of a tag: the key bytes as the index stores them and the record.
struct IndexEntry {
    Bytes key;
    std::uint32_t record = 0;
    bool operator==(const IndexEntry&) const = default;
};

// Tag order: by key bytes (unsigned), then by record number.
bool entryBefore(const IndexEntry& a, const IndexEntry& b);

// Gives record n (1-based) as its bytes, in a buffer that may be reused by
// the next call.
using RecordSource = std::function<const Bytes&(std::uint32_t)>;
// Tells of record n how many records from n on (0: none) read, for a tag's
// key and FOR expressions, exactly as every other record it tells so of:
// their entries are one entry, evaluated once, and held as runs.
using RecordsAlike = std::function<std::uint32_t(std::uint32_t)>;

// The entries a tag must hold: one for every record its FOR expression admits
// (for a UNIQUE tag only the first record of each key), in the tag's order:
// ascending, for a descending tag too (its flag only tells readers to walk it
// backwards).
// `records` gives record 1 to `count`, by default the table's own. `filler`
// receives the byte leaves leave off key ends. Records `alike` tells of are
// evaluated once. Throws UnsupportedExpression for expressions that are not
// evaluated.
IndexKeys expectedKeys(const Table& table, const IndexTag& tag, std::uint8_t* filler = nullptr,
                       std::uint32_t count = 0, const RecordSource& records = {},
                       const RecordsAlike& alike = {});
// The same, one IndexEntry each.
std::vector<IndexEntry> expectedEntries(const Table& table, const IndexTag& tag,
                                        std::uint8_t* filler = nullptr, std::uint32_t count = 0,
                                        const RecordSource& records = {});

}  // namespace kimset::dbf
