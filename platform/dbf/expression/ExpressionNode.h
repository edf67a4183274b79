#pragma once
// The tree a key or FOR expression is parsed into, shared by the parser that
// builds and types it and the evaluator that walks it for each record.
#include <memory>
#include <string>
#include <vector>

#include "platform/dbf/expression/KeyExpression.h"

namespace kimset::dbf {

struct Field;

namespace expression {

// What a subexpression yields, known before any record is read. Null is the
// type of the literal .NULL., which fits wherever any other type does.
enum class Type { Null, Text, Numeric, Date, DateTime, Logical };

enum class Kind { Field, Literal, Call, Not, Negate, And, Or, Compare, Arithmetic };

enum class Op {
    Equal,  // SET EXACT OFF: up to the end of the right operand
    Exact,
    NotEqual,
    Less,
    Greater,
    LessEqual,
    GreaterEqual,
    Contained,
    Add,
    Subtract,
    Multiply,
    Divide,
    Modulo,
    Power,
};

enum class Function {
    Alltrim,
    Bintoc,
    Chr,
    Day,
    Deleted,
    Dtoc,
    Dtos,
    Empty,
    Iif,
    Isnull,
    Left,
    Lower,
    Ltrim,
    Month,
    Nvl,
    Padc,
    Padl,
    Padr,
    Right,
    Rtrim,
    Str,
    Substr,
    Transform,
    Trim,
    Ttoc,
    Upper,
    Val,
    Year
};

// The German name of a type, for messages.
const char* typeName(Type t);

// Throws UnsupportedExpression naming the expression `text` and why.
[[noreturn]] void refuse(const std::string& text, const std::string& why);

}  // namespace expression

struct KeyExpression::Node {
    expression::Kind kind;
    expression::Type type = expression::Type::Null;
    const Field* field = nullptr;
    Result literal;
    expression::Function function{};
    expression::Op op{};
    // How Visual FoxPro shows a number of this node as text (PADL(), TRANSFORM()):
    // with this many decimals; -1 where settings decide (SET DECIMALS, ...).
    int decimals = -1;
    std::vector<std::unique_ptr<Node>> children;
};

}  // namespace kimset::dbf
