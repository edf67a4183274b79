#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbf/cdx/IndexTag.h"
#include "platform/dbf/core/Value.h"

namespace kimset::dbf {

class Table;
class CompoundIndex;
class IndexKeys;

// A tag's keys as the values they encode, for messages: „Müller“ for a
// character key in MACHINE order, "Nummer 7", "Datum 04.01.2027", .T.;
// hexadecimal bytes where the value cannot be told (a collation's weights).
class KeyText {
  public:
    KeyText(const Table& table, const IndexTag& tag);
    std::string operator()(const std::uint8_t* key, std::size_t length) const;

  private:
    enum class Kind { Raw, Text, Integer, Number, Date, Logical };
    const Table* m_table;
    Kind m_kind = Kind::Raw;
    bool m_nullable = false;
};

// Compares one tag with `expected`, key by key and record by record as its
// tree is walked, for a table of `recordCount` records. Returns the first
// difference, naming record and key (as `keyText` shows keys, else in
// hexadecimal), or nothing when they agree. Throws DbfError where the tree
// cannot be read.
std::optional<std::string> firstTagDifference(const CompoundIndex& index, const IndexTag& tag,
                                              const IndexKeys& expected, std::uint8_t filler,
                                              std::uint32_t recordCount,
                                              const KeyText* keyText = nullptr);

// What the check found in one tag.
struct TagCheck {
    enum class State { Consistent, Fault, NotCheckable };
    std::string tag;
    std::string keyExpression;
    State state = State::Consistent;
    // The fault, naming record and key, or why the tag cannot be checked;
    // empty for a consistent tag.
    std::string detail;
};

// Walks every tag of the table's structural index and compares it, key by key
// and record by record, with what the table's data gives: one finding per tag,
// in the index's order, none for a table without an index. Reads only.
// Throws DbfError where the index as a whole is missing.
std::vector<TagCheck> checkStructuralIndex(const Table& table);

// The first fault the check finds, else the first tag it cannot check, else
// nothing: the index is consistent.
std::optional<std::string> verifyStructuralIndex(const Table& table);

}  // namespace kimset::dbf
