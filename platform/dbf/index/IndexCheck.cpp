#include "dbf/index/IndexCheck.h"

#include <algorithm>

#include "dbf/index/CompoundIndex.h"
#include "dbf/index/IndexEntry.h"
#include "dbf/index/IndexKeys.h"
#include "dbf/table/Table.h"

namespace kimset::dbf {

std::optional<std::string> firstTagDifference(const CompoundIndex& index, const IndexTag& tag,
                                              const IndexKeys& expected, std::uint8_t filler,
                                              const std::string& where) {
    const auto expectedKey = [&](std::size_t i) {
        return toHex(expected.key(i), expected.keyLength());
    };
    // Compared key by key as the tree is walked; the first difference is reported.
    std::optional<std::string> difference;
    std::size_t i = 0;
    index.forEachKey(
        tag.headerOffset, tag.keyLength,
        [&](const Bytes& key, std::uint32_t record) {
            const std::size_t at = i++;
            if (difference) return;
            if (at >= expected.size()) {
                difference = where + ": der Index enthält zusätzlich Datensatz " +
                             std::to_string(record) + " (Schlüssel " + toHex(key) + ").";
            } else if (key.size() != expected.keyLength() ||
                       !std::equal(key.begin(), key.end(), expected.key(at)) ||
                       record != expected.record(at)) {
                difference = where + ": an Stelle " + std::to_string(at + 1) +
                             " erwartet Datensatz " + std::to_string(expected.record(at)) +
                             " mit Schlüssel " + expectedKey(at) + ", der Index hat Datensatz " +
                             std::to_string(record) + " mit Schlüssel " + toHex(key) + ".";
            }
        },
        filler);
    if (difference) return difference;
    if (i < expected.size())
        return where + ": Datensatz " + std::to_string(expected.record(i)) +
               " fehlt im Index (Schlüssel " + expectedKey(i) + ").";
    return std::nullopt;
}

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
        index->treePages(tag.headerOffset);  // the tree's shape: a damaged one throws
        if (!tag.machineCollation()) {
            if (!unchecked)
                unchecked = "Index-Tag „" + tag.name + "“ (" + tag.keyExpression +
                            ") der Tabelle „" + table.name() + "“: Sortierfolge " + tag.collation +
                            " wird nicht unterstützt; der Tag wurde nicht geprüft.";
            continue;
        }
        std::uint8_t filler = 0;
        const IndexKeys expected = expectedKeys(table, tag, &filler);
        const std::string where = "Index-Tag „" + tag.name + "“ (" + tag.keyExpression +
                                  ") der Tabelle „" + table.name() + "“";
        if (auto difference = firstTagDifference(*index, tag, expected, filler, where))
            return difference;
    }
    return unchecked;
}

}  // namespace kimset::dbf
