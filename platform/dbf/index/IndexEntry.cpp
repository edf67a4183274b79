#include "platform/dbf/index/IndexEntry.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/index/KeyEncoding.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

bool entryBefore(const IndexEntry& a, const IndexEntry& b) {
    const std::size_t common = std::min(a.key.size(), b.key.size());
    const int order = common ? std::memcmp(a.key.data(), b.key.data(), common) : 0;
    if (order != 0) return order < 0;
    if (a.key.size() != b.key.size()) return a.key.size() < b.key.size();
    return a.record < b.record;
}

IndexKeys expectedKeys(const Table& table, const IndexTag& tag, std::uint8_t* filler,
                       std::uint32_t count, const RecordSource& records,
                       const RecordsAlike& alike) {
    const KeyExpression key(tag.keyExpression, table);
    const KeyExpression condition(tag.forExpression, table);
    const Collation* collation = keyCollation(tag, key, table);
    const bool nullable = tag.options & cdx::kNullableKey;
    IndexKeys keys(tag.keyLength);
    if (filler) *filler = 0;
    if (!records) count = table.recordCount();
    keys.reserve(count);
    const auto admits = [&](const Bytes& record) {
        if (condition.empty()) return true;
        const auto admitted = condition.evaluate(record);
        if (std::holds_alternative<KeyExpression::Null>(admitted)) return false;  // fails, as .F.
        const auto* yes = std::get_if<bool>(&admitted);
        if (!yes)
            throw UnsupportedExpression("Die FOR-Bedingung „" + tag.forExpression + "“ des Tags „" +
                                        tag.name + "“ ergibt keinen Wahrheitswert.");
        return *yes;
    };
    Bytes buffer;                       // the table's own records, one at a time
    std::optional<bool> alikeAdmitted;  // once the first of the alike records is evaluated
    IndexKeys::KeyId alikeKey = 0;
    for (std::uint32_t r = 1; r <= count;) {
        const std::uint32_t run = alike ? std::min(alike(r), count - r + 1) : 0;
        if (run > 0 && alikeAdmitted) {
            if (*alikeAdmitted) keys.add(r, run, alikeKey);
            r += run;
            continue;
        }
        const Bytes* record = &buffer;
        if (records) {
            record = &records(r);
        } else {
            const std::uint8_t* data = table.recordData(r);
            buffer.assign(data, data + table.recordLength());
        }
        const bool admitted = admits(*record);
        if (admitted) {
            const auto value = key.evaluate(*record);
            // Blanks once a key is MACHINE text; NULL's zeros do not decide it.
            if (filler && keyFiller(value, collation) == ' ') *filler = ' ';
            std::uint8_t* out = keys.add(r);
            encodeKey(value, tag.keyLength, nullable, out, collation);
            if (run > 0) alikeKey = keys.lastKey();
        }
        if (run > 0) alikeAdmitted = admitted;
        ++r;
    }
    keys.sort();
    if (tag.options & cdx::kUnique) keys.keepFirstOfEachKey();
    return keys;
}

std::vector<IndexEntry> expectedEntries(const Table& table, const IndexTag& tag,
                                        std::uint8_t* filler, std::uint32_t count,
                                        const RecordSource& records) {
    const IndexKeys keys = expectedKeys(table, tag, filler, count, records);
    std::vector<IndexEntry> entries;
    entries.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        entries.push_back({Bytes(keys.key(i), keys.key(i) + keys.keyLength()), keys.record(i)});
    return entries;
}

}  // namespace kimset::dbf
