/*
 * Turns text into the weighted sort keys of a collation and finds collations by name and code
 * page. The compiled-in weight tables are wrapped once in a shared list, which find() and known()
 * search. A caller takes a collation from find() and lets key() write into a buffer of its own.
 * key() throws for a character whose weights are uncertain, and may by then have written part of
 * the key.
 */
#include "platform/dbf/cdx/Collation.h"

#include <algorithm>
#include <vector>

#include "platform/dbf/cdx/CollationTable.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/LetterCase.h"

namespace kimset::dbf {

namespace {

// One Collation per weight table, made on first use.
const std::vector<Collation>& collations() {
    // The list does not change once built, so the pointers find() hands out stay valid until the
    // program ends.
    static const std::vector<Collation> all = [] {
        std::vector<Collation> list;
        list.reserve(kCollationTableCount);
        for (std::size_t i = 0; i < kCollationTableCount; ++i)
            list.emplace_back(kCollationTables[i]);
        return list;
    }();
    return all;
}

}  // namespace

bool Collation::isMachine(std::string_view name) { return equalsIgnoringCase(name, kMachine); }

// A name that has a table for another code page only still gives nullptr; known() tells that case
// from an unknown name.
const Collation* Collation::find(std::string_view name, unsigned codePage) {
    for (const auto& collation : collations())
        if (collation.codePage() == codePage && equalsIgnoringCase(collation.name(), name))
            return &collation;
    return nullptr;
}

bool Collation::known(std::string_view name) {
    const auto& all = collations();
    return std::any_of(all.begin(), all.end(), [&](const Collation& collation) {
        return equalsIgnoringCase(collation.name(), name);
    });
}

std::string_view Collation::name() const { return m_table->name; }

unsigned Collation::codePage() const { return m_table->codePage; }

void Collation::key(std::string_view text, std::uint8_t* out, std::size_t length) const {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const CollationWeight* weights = m_table->weights;
    // Heads go straight to the key; tails wait behind them. What lies beyond
    // the key's length is cut, so neither needs more room than that.
    std::fill_n(out, length, 0);
    // The buffer has a fixed size, so room limits the tails even where length is larger.
    std::uint8_t tails[kMaxKeyLength];
    const std::size_t room = std::min(length, kMaxKeyLength);
    std::size_t headCount = 0, tailCount = 0;
    // A byte the table weighs outside its own rules (a tail of 0x10 or more,
    // an expansion keeping one tail) gives a key that cannot be known for sure.
    const auto uncertain = [&](std::uint8_t byte) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        throw UnsupportedExpression("Sortierfolge " + std::string(name()) + ": das Zeichen 0x" +
                                    kHex[byte >> 4] + kHex[byte & 15] +
                                    " wird nicht sicher gewichtet.");
    };
    // Weighs one byte by its own entry without expanding it again. headCount goes on counting past
    // length, so that a key already full of heads leaves no place for tails.
    const auto letter = [&](std::uint8_t byte, bool withTail) {
        const CollationWeight& w = weights[byte];
        if (withTail && w.tail >= 0x10) uncertain(byte);
        if (headCount < length) out[headCount] = w.head;
        ++headCount;
        if (withTail && w.tail >= 0 && tailCount < room)
            tails[tailCount++] = static_cast<std::uint8_t>(w.tail);
    };
    const CollationContraction* contractions = m_table->contractions;
    const CollationContraction* contractionsEnd = contractions + m_table->contractionCount;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        // A pair is tried before the single byte; the extra step of i then consumes its second
        // byte, which would otherwise be weighed again.
        if (contractions != contractionsEnd && i + 1 < text.size()) {
            const auto next = static_cast<std::uint8_t>(text[i + 1]);
            const auto* found = std::find_if(
                contractions, contractionsEnd,
                [&](const CollationContraction& c) { return c.first == byte && c.second == next; });
            if (found != contractionsEnd) {
                if (headCount < length) out[headCount] = found->head;
                ++headCount;
                ++i;
                continue;
            }
        }
        const CollationWeight& w = weights[byte];
        if (w.expands) {
            // With 2 both letters give head and tail, with 0 their heads alone.
            if (w.expansionTails != 0 && w.expansionTails != 2) uncertain(byte);
            letter(w.first, w.expansionTails == 2);
            letter(w.second, w.expansionTails == 2);
        } else {
            letter(byte, true);
        }
    }
    // With length 6, three heads and two tails fill bytes 0 to 4 and byte 5 stays 0x00; with five
    // heads the second tail is cut.
    for (std::size_t t = 0; t < tailCount && headCount + t < length; ++t)
        out[headCount + t] = tails[t];
}

}  // namespace kimset::dbf
