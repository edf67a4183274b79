#include "dbf/index/IndexCheck.h"

#include <algorithm>

#include "dbf/Table.h"
#include "dbf/index/IndexEntry.h"

namespace kimset::dbf {

std::optional<std::string> verifyStructuralIndex(const Table& table) {
    if (table.structuralIndexMissing())
        return "Die Tabelle „" + table.name() +
               "“ ist als indiziert markiert, ihre Indexdatei fehlt.";
    const CompoundIndex* index = table.structuralIndex();
    if (!index) return std::nullopt;
    // A tag in another collation holds weights this check cannot compute: it
    // is named as not checked, after any damage found in the other tags.
    std::optional<std::string> unchecked;
    for (const auto& tag : index->tags()) {
        if (!tag.machineCollation()) {
            if (!unchecked)
                unchecked = "Index-Tag „" + tag.name + "“ (" + tag.keyExpression +
                            ") der Tabelle „" + table.name() + "“: Sortierfolge " + tag.collation +
                            " wird nicht unterstützt; der Tag wurde nicht geprüft.";
            continue;
        }
        std::uint8_t filler = 0;
        const auto expected = expectedEntries(table, tag, &filler);
        std::vector<IndexEntry> actual;
        index->forEachKey(
            tag.headerOffset, tag.keyLength,
            [&](const Bytes& k, std::uint32_t r) {
                actual.push_back({k, r});
            },
            filler);
        const std::string where = "Index-Tag „" + tag.name + "“ (" + tag.keyExpression +
                                  ") der Tabelle „" + table.name() + "“";
        for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
            if (i < expected.size() && i < actual.size() && expected[i] == actual[i]) continue;
            if (i >= actual.size())
                return where + ": Datensatz " + std::to_string(expected[i].record) +
                       " fehlt im Index (Schlüssel " + toHex(expected[i].key) + ").";
            if (i >= expected.size())
                return where + ": der Index enthält zusätzlich Datensatz " +
                       std::to_string(actual[i].record) + " (Schlüssel " + toHex(actual[i].key) +
                       ").";
            return where + ": an Stelle " + std::to_string(i + 1) + " erwartet Datensatz " +
                   std::to_string(expected[i].record) + " mit Schlüssel " + toHex(expected[i].key) +
                   ", der Index hat Datensatz " + std::to_string(actual[i].record) +
                   " mit Schlüssel " + toHex(actual[i].key) + ".";
        }
    }
    return unchecked;
}

}  // namespace kimset::dbf
