#pragma once
#include <string>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/expression/ExpressionNode.h"

namespace kimset::dbf {

class Table;

// The value of the parsed expression `root` (its text `text`, for messages)
// for one record of `table`, its fields read by the table's own codecs.
// Throws UnsupportedExpression where Visual FoxPro would stop with an error
// or where the result is not certain.
KeyExpression::Result evaluateExpression(const KeyExpression::Node& root, const Table& table,
                                         const Bytes& record, const std::string& text);

}  // namespace kimset::dbf
