#pragma once
#include <optional>
#include <string>

namespace kimset::dbf {

class Table;

// Walks every tag of the table's structural index and compares it, key by key
// and record by record, with what the table's data gives. Returns the first
// difference, or nothing when the index is consistent. Reads only.
std::optional<std::string> verifyStructuralIndex(const Table& table);

}  // namespace kimset::dbf
