#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "dbf/index/IndexTag.h"

namespace kimset::dbf {

class Table;
class CompoundIndex;
class IndexKeys;

// Compares one tag with `expected`, key by key and record by record as its
// tree is walked. Returns the first difference, described for `where`, or
// nothing when they agree. Throws DbfError where the tree cannot be read.
std::optional<std::string> firstTagDifference(const CompoundIndex& index, const IndexTag& tag,
                                              const IndexKeys& expected, std::uint8_t filler,
                                              const std::string& where);

// Walks every tag of the table's structural index and compares it, key by key
// and record by record, with what the table's data gives. Returns the first
// difference, or nothing when the index is consistent. Reads only.
std::optional<std::string> verifyStructuralIndex(const Table& table);

}  // namespace kimset::dbf
