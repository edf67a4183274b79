#include "dbf/index/Collation.h"

#include <algorithm>
#include <vector>

#include "dbf/index/CollationTable.h"
#include "dbf/text/Text.h"

namespace kimset::dbf {

namespace {

// One Collation per weight table, made on first use.
const std::vector<Collation>& collations() {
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

const Collation* Collation::find(std::string_view name, unsigned codePage) {
    for (const auto& collation : collations())
        if (collation.codePage() == codePage && equalsIgnoringCase(collation.name(), name))
            return &collation;
    return nullptr;
}

std::string_view Collation::name() const { return m_table->name; }

unsigned Collation::codePage() const { return m_table->codePage; }

void Collation::key(std::string_view text, std::uint8_t* out, std::size_t length) const {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const CollationWeight* weights = m_table->weights;
    // At most two heads and two tails a byte.
    std::vector<std::uint8_t> heads, tails;
    heads.reserve(2 * text.size());
    tails.reserve(2 * text.size());
    const auto letter = [&](std::uint8_t byte, bool withTail) {
        const CollationWeight& w = weights[byte];
        heads.push_back(w.head);
        if (withTail && w.tail >= 0) tails.push_back(static_cast<std::uint8_t>(w.tail));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (i + 1 < text.size()) {
            const auto next = static_cast<std::uint8_t>(text[i + 1]);
            const CollationContraction* begin = m_table->contractions;
            const CollationContraction* end = begin + m_table->contractionCount;
            const auto* found = std::find_if(begin, end, [&](const CollationContraction& c) {
                return c.first == byte && c.second == next;
            });
            if (found != end) {
                heads.push_back(found->head);
                ++i;
                continue;
            }
        }
        const CollationWeight& w = weights[byte];
        if (w.expands) {
            letter(w.first, w.expansionTails == 2);
            letter(w.second, w.expansionTails == 2);
        } else {
            letter(byte, true);
        }
    }
    std::fill_n(out, length, 0);
    heads.insert(heads.end(), tails.begin(), tails.end());
    std::copy_n(heads.begin(), std::min(length, heads.size()), out);
}

}  // namespace kimset::dbf
