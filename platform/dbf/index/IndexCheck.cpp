#include "platform/dbf/index/IndexCheck.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/cdx/IndexKeys.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/index/IndexEntry.h"
#include "platform/dbf/index/KeyEncoding.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

namespace {

// The number a key of 8 bytes holds: the inverse of its order-preserving form.
double orderedDoubleOf(const std::uint8_t* key) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | key[i];
    bits = (bits >> 63) ? bits & ~(1ull << 63) : ~bits;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string numberText(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

}  // namespace

KeyText::KeyText(const Table& table, const IndexTag& tag) : m_table(&table) {
    try {
        const KeyExpression key(tag.keyExpression, table);
        m_nullable = tag.options & cdx::kNullableKey;
        if (key.yieldsText()) {
            // Weights of a collation do not give the text back.
            if (!keyCollation(tag, key, table)) m_kind = Kind::Text;
            return;
        }
        const std::size_t length = tag.keyLength - (m_nullable ? 1 : 0);
        if (length == 4) m_kind = Kind::Integer;
        if (length == 1) m_kind = Kind::Logical;
        if (length != 8 || table.recordCount() == 0) return;
        // A number or a date: the value of the first record tells which.
        const auto value = key.evaluate(table.readRecord(1));
        if (std::holds_alternative<KeyExpression::Number>(value)) m_kind = Kind::Number;
        if (const auto* date = std::get_if<KeyExpression::DateValue>(&value);
            date && !date->withTime)
            m_kind = Kind::Date;
    } catch (const DbfError&) {
        m_kind = Kind::Raw;
    }
}

std::string KeyText::operator()(const std::uint8_t* key, std::size_t length) const {
    const std::uint8_t* value = key;
    std::size_t size = length;
    if (m_kind != Kind::Raw && m_nullable && size > 0) {
        if (std::all_of(key, key + size, [](std::uint8_t b) { return b == 0; })) return "NULL";
        ++value;
        --size;
    }
    switch (m_kind) {
        case Kind::Text: {
            std::string_view bytes(reinterpret_cast<const char*>(value), size);
            while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
            return "„" + m_table->codePage().toUtf8(bytes) + "“";
        }
        case Kind::Integer:
            if (size == 4) {
                const std::uint32_t bits = std::uint32_t{value[0]} << 24 |
                                           std::uint32_t{value[1]} << 16 |
                                           std::uint32_t{value[2]} << 8 | value[3];
                return "Nummer " + std::to_string(static_cast<std::int32_t>(bits ^ 0x80000000u));
            }
            break;
        case Kind::Number:
            if (size == 8) return "Nummer " + numberText(orderedDoubleOf(value));
            break;
        case Kind::Date:
            if (size == 8) {
                const double julian = orderedDoubleOf(value);
                if (julian == 0) return "leeres Datum";
                if (julian == std::floor(julian) && julian > 0 && julian < 1e8)
                    return "Datum " +
                           toDisplayText(dateFromJulianDay(static_cast<std::int32_t>(julian)));
            }
            break;
        case Kind::Logical:
            if (size == 1 && (value[0] == 'T' || value[0] == 'F'))
                return value[0] == 'T' ? ".T." : ".F.";
            break;
        case Kind::Raw:
            break;
    }
    return toHex(Bytes(key, key + length));
}

std::optional<std::string> firstTagDifference(const CompoundIndex& index, const IndexTag& tag,
                                              const IndexKeys& expected, std::uint8_t filler,
                                              std::uint32_t recordCount, const KeyText* keyText) {
    const auto shown = [&](const std::uint8_t* key, std::size_t length) {
        return keyText ? (*keyText)(key, length) : toHex(Bytes(key, key + length));
    };
    const auto toHex = [&](const Bytes& key) { return shown(key.data(), key.size()); };
    const auto expectedKey = [&](std::size_t i) {
        return shown(expected.key(i), expected.keyLength());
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
                const KeyText keyText(table, tag);
                if (auto difference = firstTagDifference(*index, tag, *expected, filler,
                                                         table.recordCount(), &keyText)) {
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
