#include "dbf/IndexCheck.h"

#include <algorithm>
#include <cstring>

#include "dbf/CdxLayout.h"
#include "dbf/KeyExpression.h"
#include "dbf/Table.h"

namespace kimset::dbf {

namespace {


std::string hex(const Bytes& key) { return toDisplayText(Value(key)); }

}  // namespace

bool entryBefore(const std::pair<Bytes, std::uint32_t>& a, const std::pair<Bytes, std::uint32_t>& b) {
    const std::size_t common = std::min(a.first.size(), b.first.size());
    const int order = common ? std::memcmp(a.first.data(), b.first.data(), common) : 0;
    if (order != 0) return order < 0;
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return a.second < b.second;
}

std::vector<std::pair<Bytes, std::uint32_t>> expectedEntries(const Table& table, const IndexTag& tag,
                                                             std::uint8_t* filler, std::uint32_t count,
                                                             const RecordSource& records) {
    const KeyExpression key(tag.keyExpression, table);
    const KeyExpression condition(tag.forExpression, table);
    std::vector<std::pair<Bytes, std::uint32_t>> entries;
    if (filler) *filler = 0;
    if (!records) count = table.recordCount();
    for (std::uint32_t r = 1; r <= count; ++r) {
        const Bytes record = records ? records(r) : table.readRecord(r);
        if (!condition.empty()) {
            const auto admitted = condition.evaluate(record);
            if (std::holds_alternative<KeyExpression::Null>(admitted)) continue;  // fails, as .F.
            const auto* yes = std::get_if<bool>(&admitted);
            if (!yes) throw UnsupportedExpression("Die FOR-Bedingung „" + tag.forExpression + "“ des Tags „" +
                                                  tag.name + "“ ergibt keinen Wahrheitswert.");
            if (!*yes) continue;
        }
        const auto value = key.evaluate(record);
        if (filler && std::holds_alternative<std::string>(value)) *filler = ' ';
        entries.emplace_back(encodeKey(value, tag.keyLength, tag.options & cdx::kNullableKey), r);
    }
    std::sort(entries.begin(), entries.end(), entryBefore);
    if (tag.options & cdx::kUnique) {
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      entries.end());
    }
    if (tag.descending) std::reverse(entries.begin(), entries.end());
    return entries;
}

std::optional<std::string> verifyStructuralIndex(const Table& table) {
    if (table.structuralIndexMissing())
        return "Die Tabelle „" + table.name() + "“ ist als indiziert markiert, ihre Indexdatei fehlt.";
    const CompoundIndex* index = table.structuralIndex();
    if (!index) return std::nullopt;
    for (const auto& tag : index->tags()) {
        std::uint8_t filler = 0;
        const auto expected = expectedEntries(table, tag, &filler);
        std::vector<std::pair<Bytes, std::uint32_t>> actual;
        index->forEachKey(tag.headerOffset, tag.keyLength,
                          [&](const Bytes& k, std::uint32_t r) { actual.emplace_back(k, r); }, filler);
        const std::string where = "Index-Tag „" + tag.name + "“ (" + tag.keyExpression + ") der Tabelle „" +
                                  table.name() + "“";
        for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
            if (i < expected.size() && i < actual.size() && expected[i] == actual[i]) continue;
            if (i >= actual.size())
                return where + ": Datensatz " + std::to_string(expected[i].second) + " fehlt im Index (Schlüssel " +
                       hex(expected[i].first) + ").";
            if (i >= expected.size())
                return where + ": der Index enthält zusätzlich Datensatz " + std::to_string(actual[i].second) +
                       " (Schlüssel " + hex(actual[i].first) + ").";
            return where + ": an Stelle " + std::to_string(i + 1) + " erwartet Datensatz " +
                   std::to_string(expected[i].second) + " mit Schlüssel " + hex(expected[i].first) +
                   ", der Index hat Datensatz " + std::to_string(actual[i].second) + " mit Schlüssel " +
                   hex(actual[i].first) + ".";
        }
    }
    return std::nullopt;
}

}  // namespace kimset::dbf
