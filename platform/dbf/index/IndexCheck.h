#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbf/Bytes.h"
#include "dbf/index/IndexTag.h"

namespace kimset::dbf {

class Table;

// The entries a tag must hold: (key, record) for every record its FOR
// expression admits (for a UNIQUE tag only the first record of each key), in
// the tag's order. `records` gives record 1 to `count`, by default the table's
// own. `filler` receives the byte leaves leave off key ends. Throws
// UnsupportedExpression for expressions that are not evaluated.
using RecordSource = std::function<Bytes(std::uint32_t)>;
std::vector<std::pair<Bytes, std::uint32_t>> expectedEntries(const Table& table, const IndexTag& tag,
                                                             std::uint8_t* filler = nullptr,
                                                             std::uint32_t count = 0,
                                                             const RecordSource& records = {});

// Tag order: by key bytes (unsigned), then by record number.
bool entryBefore(const std::pair<Bytes, std::uint32_t>& a, const std::pair<Bytes, std::uint32_t>& b);

// Walks every tag of the table's structural index and compares it, key by key
// and record by record, with what the table's data gives. Returns the first
// difference, or nothing when the index is consistent. Reads only.
std::optional<std::string> verifyStructuralIndex(const Table& table);

}  // namespace kimset::dbf
