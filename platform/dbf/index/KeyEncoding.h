#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/expression/KeyExpression.h"

namespace kimset::dbf {

class Collation;
class Table;
struct IndexTag;

// The key bytes Visual FoxPro stores for `value` in a tag of `keyLength`
// bytes: character keys as they are (MACHINE collation) padded with blanks,
// or, with a `collation`, its weights padded with 0x00; integers big-endian
// with the sign bit flipped, other numbers, dates and datetimes as
// order-preserving doubles, logicals as T or F; and with `nullablePrefix`
// (tags over nullable columns) a leading 0x80, or 0x00 and zeros for NULL.
Bytes encodeKey(const KeyExpression::Result& value, std::size_t keyLength, bool nullablePrefix,
                const Collation* collation = nullptr);
// The same into the `keyLength` bytes at `out`.
void encodeKey(const KeyExpression::Result& value, std::size_t keyLength, bool nullablePrefix,
               std::uint8_t* out, const Collation* collation = nullptr);

// A tag whose character keys are weighed by a collation without a weight
// table for the table's code page.
class UnsupportedCollation : public UnsupportedExpression {
  public:
    using UnsupportedExpression::UnsupportedExpression;
};

// The collation whose weights make the keys of `tag`, whose key expression is
// `key`: nothing where keys are the bytes themselves, in MACHINE and for every
// key that is not text, whatever collation the header names. Throws
// UnsupportedCollation where there is no weight table for the collation in
// the table's code page.
const Collation* keyCollation(const IndexTag& tag, const KeyExpression& key, const Table& table);
// Whether the tag's keys are text packed with blanks (MACHINE text), as its
// key expression says, whatever the records hold.
bool tagPacksWithBlanks(const Table& table, const IndexTag& tag);

// The byte leaf pages leave off the ends of keys (their trail): blanks for
// MACHINE character keys, 0x00 for every other key.
std::uint8_t keyFiller(const KeyExpression::Result& value, const Collation* collation);

}  // namespace kimset::dbf
