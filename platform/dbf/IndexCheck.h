#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbf/Bytes.h"
#include "dbf/IndexTag.h"

namespace kimset::dbf {

class Table;

// The entries a tag must hold for the table as it is: (key, record) for every
// record its FOR expression admits, in the tag's order. Throws
// UnsupportedExpression for expressions that are not evaluated.
std::vector<std::pair<Bytes, std::uint32_t>> expectedEntries(const Table& table, const IndexTag& tag,
                                                             std::uint8_t* filler = nullptr);

// Walks every tag of the table's structural index and compares it, key by key
// and record by record, with what the table's data gives. Returns the first
// difference, or nothing when the index is consistent. Reads only.
std::optional<std::string> verifyStructuralIndex(const Table& table);

}  // namespace kimset::dbf
