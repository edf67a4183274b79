#include "platform/dbf/index/KeyEncoding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/dbf/cdx/Collation.h"
#include "platform/dbf/cdx/IndexTag.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

namespace {

// The bytes of a double that sort as the numbers do.
void orderedDouble(double v, std::uint8_t* out) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = (bits >> 63) ? ~bits : bits | (1ull << 63);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * (7 - i)));
}

}  // namespace

Bytes encodeKey(const KeyExpression::Result& value, std::size_t keyLength, bool nullablePrefix,
                const Collation* collation) {
    Bytes key(keyLength, 0);
    encodeKey(value, keyLength, nullablePrefix, key.data(), collation);
    return key;
}

void encodeKey(const KeyExpression::Result& value, std::size_t keyLength, bool nullablePrefix,
               std::uint8_t* out, const Collation* collation) {
    const auto mismatch = [&](const char* what) {
        throw UnsupportedExpression("Ein Indexschlüssel von " + std::to_string(keyLength) +
                                    " Bytes kann nicht " + what + " sein.");
    };
    std::fill_n(out, keyLength, 0);
    std::size_t room = keyLength;
    if (nullablePrefix && room > 0) {
        if (std::holds_alternative<KeyExpression::Null>(value)) return;
        *out++ = 0x80;
        --room;
    }
    if (auto* s = std::get_if<std::string>(&value)) {
        if (collation) return collation->key(*s, out, room);
        std::fill(out, out + room, ' ');
        std::memcpy(out, s->data(), std::min(room, s->size()));
    } else if (auto* n = std::get_if<KeyExpression::Number>(&value)) {
        // A 4-byte number key is an integer key, whichever branch of an
        // IIF() or NVL() gave the value.
        if (room == 4) {
            if (n->value != std::floor(n->value) || n->value < INT32_MIN || n->value > INT32_MAX)
                throw UnsupportedExpression("Der Wert " + std::to_string(n->value) +
                                            " passt nicht in einen ganzzahligen Indexschlüssel.");
            const auto bits =
                static_cast<std::uint32_t>(static_cast<std::int32_t>(n->value)) ^ 0x80000000u;
            for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * (3 - i)));
        } else {
            if (room != 8) mismatch("eine Zahl");
            orderedDouble(n->value, out);
        }
    } else if (auto* d = std::get_if<KeyExpression::DateValue>(&value)) {
        if (room != 8) mismatch("ein Datum");
        orderedDouble(d->julian, out);
    } else if (auto* b = std::get_if<bool>(&value)) {
        if (room != 1) mismatch("ein Wahrheitswert");
        out[0] = *b ? 'T' : 'F';
    }
}

const Collation* keyCollation(const IndexTag& tag, const KeyExpression& key, const Table& table) {
    if (!key.yieldsText() || Collation::isMachine(tag.collation)) return nullptr;
    const unsigned codePage = CodePage::numberOf(table.codePageMark());
    if (const Collation* collation = Collation::find(tag.collation, codePage)) return collation;
    if (!Collation::known(tag.collation))
        throw UnsupportedCollation("Sortierfolge " + tag.collation + " wird nicht unterstützt.");
    throw UnsupportedCollation("Sortierfolge " + tag.collation + " wird in Codepage " +
                               std::to_string(codePage) + " nicht unterstützt.");
}

std::uint8_t keyFiller(const KeyExpression::Result& value, const Collation* collation) {
    return std::holds_alternative<std::string>(value) && !collation ? ' ' : 0;
}

bool tagPacksWithBlanks(const Table& table, const IndexTag& tag) {
    const KeyExpression key(tag.keyExpression, table);
    return key.yieldsText() && !keyCollation(tag, key, table);
}

}  // namespace kimset::dbf
