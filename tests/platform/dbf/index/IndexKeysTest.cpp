// The flat key buffer orders exactly as comparing whole keys and then record
// numbers does, for keys shorter and longer than the bytes it compares first,
// and reads runs of records sharing one key as their single entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "platform/dbf/cdx/IndexKeys.h"
#include "platform/dbf/index/IndexEntry.h"

using namespace kimset::dbf;

namespace {

std::vector<IndexEntry> entriesOf(const IndexKeys& keys) {
    std::vector<IndexEntry> entries;
    for (std::size_t i = 0; i < keys.size(); ++i)
        entries.push_back({Bytes(keys.key(i), keys.key(i) + keys.keyLength()), keys.record(i)});
    return entries;
}

// A UNIQUE tag's entries: the first of each run of equal keys in `reference`
// (in tag order), and no key repeated.
void expectFirstOfEachKeyKept(IndexKeys& keys, std::vector<IndexEntry> reference) {
    keys.keepFirstOfEachKey();
    reference.erase(std::unique(reference.begin(), reference.end(),
                                [](const auto& a, const auto& b) { return a.key == b.key; }),
                    reference.end());
    EXPECT_EQ(entriesOf(keys), reference);
    EXPECT_EQ(keys.firstRepeatedKey(), keys.size());
}

}  // namespace

TEST(IndexKeys, OrdersLikeWholeKeysThenRecords) {
    std::mt19937 random(7);
    for (const std::size_t length : {1, 4, 8, 9, 12, 40}) {
        SCOPED_TRACE(length);
        // Few distinct bytes and shared beginnings: many ties in the first
        // eight bytes, and equal keys whose records decide.
        IndexKeys keys(length);
        std::vector<IndexEntry> reference;
        for (std::uint32_t record = 300; record > 0; --record) {
            Bytes key(length, 'A');
            for (std::size_t b = std::min<std::size_t>(length - 1, 7); b < length; ++b)
                key[b] = static_cast<std::uint8_t>(0x7E + random() % 4);  // both sides of 0x80
            std::copy(key.begin(), key.end(), keys.add(record));
            reference.push_back({key, record});
        }
        keys.sort();
        std::sort(reference.begin(), reference.end(), entryBefore);
        EXPECT_EQ(entriesOf(keys), reference);

        expectFirstOfEachKeyKept(keys, reference);
    }
}

TEST(IndexKeys, RunsOfOneKeyReadAsTheirEntries) {
    std::mt19937 random(11);
    for (const std::size_t length : {4, 12}) {
        SCOPED_TRACE(length);
        // Records 1..400: most share one key, added as runs that other
        // records break (with smaller, equal and larger keys of their own).
        IndexKeys keys(length);
        std::vector<IndexEntry> reference;
        const Bytes shared(length, 'M');
        std::optional<IndexKeys::KeyId> sharedId;
        for (std::uint32_t record = 1; record <= 400;) {
            if (random() % 5 != 0) {
                const std::uint32_t count =
                    std::min(static_cast<std::uint32_t>(1 + random() % 30), 401 - record);
                std::uint32_t first = record;
                if (!sharedId) {
                    std::copy(shared.begin(), shared.end(), keys.add(record));
                    sharedId = keys.lastKey();
                    ++first;
                }
                keys.add(first, count - (first - record), *sharedId);
                for (std::uint32_t r = record; r < record + count; ++r)
                    reference.push_back({shared, r});
                record += count;
            } else {
                Bytes own(length, static_cast<std::uint8_t>("AMZ"[random() % 3]));
                std::copy(own.begin(), own.end(), keys.add(record));
                reference.push_back({own, record++});
            }
        }
        keys.sort();
        std::sort(reference.begin(), reference.end(), entryBefore);
        EXPECT_EQ(entriesOf(keys), reference);
        EXPECT_EQ(keys.maxRecord(), 400u);
        // Asked for from the end, and one against another across runs.
        for (std::size_t i = reference.size(); i-- > 0;) {
            ASSERT_EQ(keys.record(i), reference[i].record);
            if (i > 0) {
                ASSERT_EQ(keys.sameKey(i, i - 1), reference[i].key == reference[i - 1].key);
            }
        }
        std::size_t expanded = 0;
        for (std::size_t s = 0; s < keys.runCount(); ++s) {
            const IndexKeys::Run run = keys.run(s);
            for (std::uint32_t k = 0; k < run.count; ++k, ++expanded) {
                EXPECT_EQ(run.first + k, reference[expanded].record);
                EXPECT_TRUE(std::equal(run.key, run.key + length, reference[expanded].key.begin()));
            }
        }
        EXPECT_EQ(expanded, reference.size());

        std::size_t repeated = 1;
        while (repeated < reference.size() &&
               reference[repeated].key != reference[repeated - 1].key)
            ++repeated;
        EXPECT_EQ(keys.firstRepeatedKey(), repeated);
        expectFirstOfEachKeyKept(keys, reference);
    }
}
