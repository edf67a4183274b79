#include "dbf/index/IndexCheck.h"

#include <algorithm>
#include <optional>

#include "dbf/index/CompoundIndex.h"
#include "dbf/index/IndexEntry.h"
#include "dbf/index/IndexKeys.h"
#include "dbf/index/KeyExpression.h"
#include "dbf/table/Table.h"

namespace kimset::dbf {

std::optional<std::string> firstTagDifference(const CompoundIndex& index, const IndexTag& tag,
                                              const IndexKeys& expected, std::uint8_t filler,
                                              std::uint32_t recordCount) {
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
            if (record == 0 || record > recordCount) {
                difference = "Eintrag für Datensatz " + std::to_string(record) +
                             ", die Tabelle hat " + std::to_string(recordCount) + " (Schlüssel " +
                             toHex(key) + ").";
            } else if (at >= expected.size()) {
                difference = "der Index enthält zusätzlich Datensatz " + std::to_string(record) +
                             " (Schlüssel " + toHex(key) + ").";
            } else if (key.size() != expected.keyLength() ||
                       !std::equal(key.begin(), key.end(), expected.key(at)) ||
                       record != expected.record(at)) {
                difference = "an Stelle " + std::to_string(at + 1) + " erwartet Datensatz " +
                             std::to_string(expected.record(at)) + " mit Schlüssel " +
                             expectedKey(at) + ", der Index hat Datensatz " +
                             std::to_string(record) + " mit Schlüssel " + toHex(key) + ".";
            }
        },
        filler);
    if (difference) return difference;
    if (i < expected.size())
        return "Datensatz " + std::to_string(expected.record(i)) + " fehlt im Index (Schlüssel " +
               expectedKey(i) + ").";
    return std::nullopt;
}

std::vector<TagCheck> checkStructuralIndex(const Table& table) {
    if (table.structuralIndexMissing())
        throw DbfError("Die Tabelle „" + table.name() +
                       "“ ist als indiziert markiert, ihre Indexdatei fehlt.");
    std::vector<TagCheck> checks;
    const CompoundIndex* index = table.structuralIndex();
    if (!index) return checks;
    for (const auto& tag : index->tags()) {
        TagCheck check{tag.name, tag.keyExpression, TagCheck::State::Consistent, {}};
        std::uint8_t filler = 0;
        std::optional<IndexKeys> expected;
        try {
            expected.emplace(expectedKeys(table, tag, &filler));
        } catch (const UnsupportedExpression& e) {
            check.state = TagCheck::State::NotCheckable;
            check.detail = e.what();
        } catch (const DbfError& e) {
            // A value the key reads is damaged (a memo block outside its file,
            // say): this tag cannot be checked, the others still can.
            check.state = TagCheck::State::NotCheckable;
            check.detail = e.what();
        }
        if (expected) {
            try {
                index->treePages(tag.headerOffset);  // the tree's shape: a damaged one throws
                if (auto difference =
                        firstTagDifference(*index, tag, *expected, filler, table.recordCount())) {
                    check.state = TagCheck::State::Fault;
                    check.detail = *difference;
                }
            } catch (const DbfError& e) {
                check.state = TagCheck::State::Fault;
                check.detail = e.what();
            }
        }
        checks.push_back(std::move(check));
    }
    return checks;
}

std::optional<std::string> verifyStructuralIndex(const Table& table) {
    std::vector<TagCheck> checks;
    try {
        checks = checkStructuralIndex(table);
    } catch (const DbfError& e) {
        return e.what();
    }
    for (const auto state : {TagCheck::State::Fault, TagCheck::State::NotCheckable}) {
        for (const auto& check : checks) {
            if (check.state != state) continue;
            return "Index-Tag „" + check.tag + "“ (" + check.keyExpression + ") der Tabelle „" +
                   table.name() + "“" +
                   (state == TagCheck::State::Fault ? ": " : " wurde nicht geprüft: ") +
                   check.detail;
        }
    }
    return std::nullopt;
}

}  // namespace kimset::dbf
