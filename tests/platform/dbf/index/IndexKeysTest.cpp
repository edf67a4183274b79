// The flat key buffer orders exactly as comparing whole keys and then record
// numbers does, for keys shorter and longer than the bytes it compares first.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "dbf/index/IndexEntry.h"
#include "dbf/index/IndexKeys.h"

using namespace kimset::dbf;

namespace {

std::vector<IndexEntry> entriesOf(const IndexKeys& keys) {
    std::vector<IndexEntry> entries;
    for (std::size_t i = 0; i < keys.size(); ++i)
        entries.push_back({Bytes(keys.key(i), keys.key(i) + keys.keyLength()), keys.record(i)});
    return entries;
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

        keys.keepFirstOfEachKey();
        reference.erase(std::unique(reference.begin(), reference.end(),
                                    [](const auto& a, const auto& b) { return a.key == b.key; }),
                        reference.end());
        EXPECT_EQ(entriesOf(keys), reference);
        EXPECT_EQ(keys.firstRepeatedKey(), keys.size());
    }
}
