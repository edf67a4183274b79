#pragma once
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/Value.h"

namespace kimset::dbf {

class Table;
struct Field;

// What a change stores into a field for a value: the field's bytes and the
// two bits of the record's _NullFlags that go with them. The one place that
// says which fields a change may write and which values a field takes.
struct StoredValue {
    Bytes bytes;
    bool null = false;
    bool shortValue = false;  // a V or Q value shorter than its field

    // The NULL bit, and the bit of a shorter value (set for NULL too).
    bool nullBit() const { return null; }
    bool varLengthBit() const { return null || shortValue; }

    // Refuses, in German, the fields no change may write: system fields and
    // autoincrement counters.
    static void requireChangeable(const Table& table, const Field& field);
    // Encodes `value` for `field` into `into` (its buffer reused); refuses
    // NULL in a field that takes none. Memos are placed elsewhere.
    static void encode(const Table& table, const Field& field, const Value& value,
                       StoredValue& into);
};

}  // namespace kimset::dbf
