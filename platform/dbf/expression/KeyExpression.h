#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/DbfError.h"

namespace kimset::dbf {

class Table;
struct Field;
struct IndexTag;

// An index key or FOR expression in Visual FoxPro's expression language, as
// far as it can be evaluated without the host's session: field names
// (10-character or long, optionally alias-qualified), literals (.T., .F.,
// .NULL., numbers, strings in "", '' and [], {} and {^yyyy-mm-dd}), the
// operators .NOT./!, .AND., .OR., the comparisons = == <> # != < > <= >= =>
// =< $, arithmetic + - * / % ^ ** on numbers, + and - on text, date
// arithmetic, and the functions ALLTRIM, BINTOC, CHR, DAY, DELETED, DTOC(x,1),
// DTOS, EMPTY, IIF, ISNULL, LEFT, LOWER, LTRIM, MONTH, NVL, PADC, PADL, PADR,
// RIGHT, RTRIM, STR, SUBSTR, TRANSFORM(x), TRIM, TTOC(x,1), UPPER, VAL and
// YEAR, each also by its first four letters or more; PADC/PADL/PADR() and
// TRANSFORM() take a number as Visual FoxPro shows it (an N field with its
// decimals, integers without), where settings do not decide that. Text compares as with SET EXACT
// OFF and the MACHINE collation. Anything else (user functions, memory variables, macros,
// settings-dependent forms) is refused with UnsupportedExpression, never guessed; so is a value
// whose result cannot be told for certain.
class KeyExpression {
  public:
    // A value while evaluating: text as raw bytes in the table's code page.
    struct Null {};
    struct Number {
        double value;
        bool integerField;  // straight from an I field: keyed as an integer
    };
    struct DateValue {
        double julian;  // day number, with the time of day as a fraction; 0 = empty
        bool withTime;
    };
    using Result = std::variant<Null, std::string, Number, DateValue, bool>;

    // Parses and type-checks the expression; throws UnsupportedExpression.
    KeyExpression(std::string text, const Table& table);
    ~KeyExpression();
    KeyExpression(KeyExpression&&) noexcept;

    const std::string& text() const { return m_text; }
    bool empty() const { return !m_root; }
    // The fields the expression reads, and whether it reads the deletion mark.
    const std::vector<const Field*>& fields() const { return m_fields; }
    bool usesDeleted() const { return m_usesDeleted; }
    // Whether the expression gives text: only such keys are weighted by a
    // tag's collation.
    bool yieldsText() const;
    // Throws UnsupportedExpression where Visual FoxPro would stop with an
    // error (division by zero, ...) or where its result is not certain.
    Result evaluate(const Bytes& record) const;

    struct Node;

  private:
    std::string m_text;
    const Table* m_table;
    std::unique_ptr<Node> m_root;
    std::vector<const Field*> m_fields;
    bool m_usesDeleted = false;
};

// What a tag's key and FOR expressions read together: the fields, and
// whether the deletion mark. Nothing where either is not evaluated: what it
// reads is unknown.
struct TagInputs {
    std::vector<const Field*> fields;
    bool deleted = false;
};
std::optional<TagInputs> tagInputs(const IndexTag& tag, const Table& table);
// The table's tags whose key or FOR expression depends on the field (or on
// the deletion flag when `field` is null).
std::vector<IndexTag> tagsDependingOn(const Table& table, const Field* field);

}  // namespace kimset::dbf
