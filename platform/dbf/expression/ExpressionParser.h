#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/dbf/expression/ExpressionNode.h"

namespace kimset::dbf {

class Table;

// Parses a key or FOR expression over the fields of `table` into its typed
// tree (nothing for an empty expression), collecting the fields it reads and
// whether it reads the deletion mark. Throws UnsupportedExpression for what
// is not evaluated, before any record is read.
std::unique_ptr<KeyExpression::Node> parseExpression(const std::string& text, const Table& table,
                                                     std::vector<const Field*>& fields,
                                                     bool& usesDeleted);

}  // namespace kimset::dbf
