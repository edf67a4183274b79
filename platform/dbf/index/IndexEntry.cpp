#include "dbf/index/IndexEntry.h"

#include <algorithm>
#include <cstring>

#include "dbf/Table.h"
#include "dbf/index/CdxLayout.h"
#include "dbf/index/KeyExpression.h"

namespace kimset::dbf {

bool entryBefore(const IndexEntry& a, const IndexEntry& b) {
    const std::size_t common = std::min(a.key.size(), b.key.size());
    const int order = common ? std::memcmp(a.key.data(), b.key.data(), common) : 0;
    if (order != 0) return order < 0;
    if (a.key.size() != b.key.size()) return a.key.size() < b.key.size();
    return a.record < b.record;
}

std::vector<IndexEntry> expectedEntries(const Table& table, const IndexTag& tag,
                                        std::uint8_t* filler, std::uint32_t count,
                                        const RecordSource& records) {
    const KeyExpression key(tag.keyExpression, table);
    const KeyExpression condition(tag.forExpression, table);
    std::vector<IndexEntry> entries;
    if (filler) *filler = 0;
    if (!records) count = table.recordCount();
    for (std::uint32_t r = 1; r <= count; ++r) {
        const Bytes record = records ? records(r) : table.readRecord(r);
        if (!condition.empty()) {
            const auto admitted = condition.evaluate(record);
            if (std::holds_alternative<KeyExpression::Null>(admitted)) continue;  // fails, as .F.
            const auto* yes = std::get_if<bool>(&admitted);
            if (!yes)
                throw UnsupportedExpression("Die FOR-Bedingung „" + tag.forExpression +
                                            "“ des Tags „" + tag.name +
                                            "“ ergibt keinen Wahrheitswert.");
            if (!*yes) continue;
        }
        const auto value = key.evaluate(record);
        if (filler && std::holds_alternative<std::string>(value)) *filler = ' ';
        entries.push_back({encodeKey(value, tag.keyLength, tag.options & cdx::kNullableKey), r});
    }
    std::sort(entries.begin(), entries.end(), entryBefore);
    if (tag.options & cdx::kUnique) {
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [](const auto& a, const auto& b) { return a.key == b.key; }),
                      entries.end());
    }
    if (tag.descending) std::reverse(entries.begin(), entries.end());
    return entries;
}

}  // namespace kimset::dbf
