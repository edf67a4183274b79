// A tree the builder lays out keeps room in each leaf for one more entry of
// the key's full length, and no more than that and one entry besides: the
// free-space count says what the page holds free.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/IndexKeys.h"
#include "platform/dbf/cdx/TagTreeBuilder.h"
#include "platform/dbf/core/Bytes.h"

using namespace kimset::dbf;

namespace {

// The bytes a leaf's entries take (entry bytes and the key bytes each adds).
std::size_t usedBytes(const std::uint8_t* page, std::size_t keyLength) {
    const std::uint16_t count = readLE16(page + cdx::kNodeKeyCount);
    const std::size_t entryBytes = page[cdx::kLeafEntryBytes];
    const int recordBits = page[cdx::kLeafRecordBits];
    const int dupBits = page[cdx::kLeafDuplicateBits];
    // Each entry is a fixed-size little-endian number: the record in the low bits, then the count
    // of leading key bytes shared with the key before, then the count of filler bytes left off the
    // end.
    std::size_t used = count * entryBytes;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t value = 0;
        for (std::size_t b = 0; b < entryBytes; ++b)
            value |= std::uint64_t{page[cdx::kLeafHeader + i * entryBytes + b]} << (8 * b);
        // The first entry has no key before it in the page, so it can share nothing and its
        // duplicate bits are not read.
        const std::size_t dup = i == 0 ? 0 : (value >> recordBits) & page[cdx::kLeafDuplicateMask];
        const std::size_t trail = (value >> (recordBits + dupBits)) & page[cdx::kLeafTrailMask];
        // Only the bytes in between are stored: of a 20-byte key with 5 shared and 14 trailing
        // bytes, 20 - 5 - 14 = 1.
        used += keyLength - dup - trail;
    }
    return used;
}

}  // namespace

TEST(TagTreeBuilder, EveryLeafKeepsRoomForOneMoreEntryOfTheFullKeyLength) {
    struct Case {
        const char* what;
        std::size_t keyLength;
        std::uint8_t filler;
        std::uint32_t records;
        std::string (*key)(std::uint32_t record);
    };
    const Case cases[] = {
        {"integer keys", 4, 0, 20000,
         [](std::uint32_t r) {
             // Multiplying by an odd number modulo 2^32 maps no two records to the same value, so
             // the keys are distinct but arrive out of order.
             const std::uint32_t v = (r * 2654435761u) ^ 0x80000000u;
             return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
         }},
        {"addresses, blank-padded", 60, ' ', 20000,
         [](std::uint32_t r) {
             // At most 6 + 10 + 12 = 28 characters, which leaves at least 32 blanks of the 60 as
             // trail.
             return "praxis" + std::to_string((r * 2654435761u) % 4294967291u) + "@kim.example";
         }},
        {"a few keys, each for many records", 20, ' ', 20000,
         [](std::uint32_t r) { return "name " + std::to_string(r % 7); }},
        {"keys of the greatest length, none alike", 240, ' ', 300,
         [](std::uint32_t r) {
             // The last number may run past 240 characters; the resize below cuts it off.
             std::string s;
             while (s.size() < 240) s += std::to_string(r * 7919u + s.size());
             return s;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndexKeys keys(c.keyLength);
        for (std::uint32_t r = 1; r <= c.records; ++r) {
            std::string k = c.key(r);
            // Must precede the copy, which writes as many bytes as k holds: exactly one key
            // length.
            k.resize(c.keyLength, static_cast<char>(c.filler));
            std::copy(k.begin(), k.end(), keys.add(r));
        }
        // The keys were added in record order; the leaves need them in key order.
        keys.sort();
        std::uint32_t next = cdx::kHeaderSize;
        std::uint32_t root = 0;
        // The allocator hands out the offset before the increase: kHeaderSize first, then one page
        // further on each call.
        const auto writes = TagTreeBuilder::buildTree(
            keys, c.filler, [&] { return (next += cdx::kPageSize) - cdx::kPageSize; }, 0, root);
        std::map<std::uint32_t, const Bytes*> pages;
        // The map points into writes, which must therefore outlive it unchanged.
        for (const auto& w : writes) pages[static_cast<std::uint32_t>(w.offset)] = &w.bytes;
        // The leaves from the first along the right links.
        std::uint32_t at = root;
        // Takes the first child at each level down to the leftmost leaf. Child offsets are
        // big-endian, the links between leaves little-endian.
        while (!(readLE16(pages.at(at)->data()) & cdx::kLeaf))
            at = readBE32(pages.at(at)->data() + cdx::kInteriorHeader + c.keyLength +
                          cdx::kInteriorChild);
        std::size_t entries = 0, leaves = 0;
        for (;; ++leaves) {
            const std::uint8_t* page = pages.at(at)->data();
            const std::size_t entryBytes = page[cdx::kLeafEntryBytes];
            const std::size_t free = readLE16(page + cdx::kLeafFreeSpace);
            EXPECT_EQ(free, cdx::kPageSize - cdx::kLeafHeader - usedBytes(page, c.keyLength))
                << "leaf " << leaves;
            // The worst case for a new entry: a key that shares no leading byte and has no filler
            // to leave off.
            EXPECT_GE(free, entryBytes + c.keyLength) << "leaf " << leaves;
            entries += readLE16(page + cdx::kNodeKeyCount);
            at = readLE32(page + cdx::kNodeRight);
            // The last leaf holds whatever remains, so it is exempt from the upper bound below.
            if (at == cdx::kNoPage) break;
            // Not a leaf left emptier than the room and the entry that did not fit.
            EXPECT_LT(free, 2 * (entryBytes + c.keyLength)) << "leaf " << leaves;
        }
        EXPECT_EQ(entries, c.records);
        // The break skips the last increment, so leaves is one less than the number of leaves:
        // more than 2 means at least four.
        EXPECT_GT(leaves, 2u);
    }
}
