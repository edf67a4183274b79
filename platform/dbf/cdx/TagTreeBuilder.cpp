/*
 * Turns sorted index entries into the pages of a tree, from the leaves up. packLeaves() compresses
 * the entries into leaf pages and notes each leaf's last key and record; leafPages() hands out
 * those pages alone, while buildTree() also gives them offsets, links neighbours and stacks
 * interior levels until a single node is left as the root. The keys must be sorted beforehand,
 * since compression compares each key with the one before it and a parent describes a child by its
 * last entry. Nothing is written to a file here: buildTree() returns offsets with their bytes.
 */
#include "platform/dbf/cdx/TagTreeBuilder.h"

#include <algorithm>

#include "platform/dbf/cdx/CdxLayout.h"

namespace kimset::dbf {

using namespace cdx;

namespace {

// Zero counts as one bit, so no packed field gets a width of 0; 10 takes 4 bits.
int bitWidth(std::uint64_t v) {
    int bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return std::max(bits, 1);
}

struct Node {
    Bytes page = Bytes(kPageSize, 0);
    // Points into the IndexKeys buffer, not into the page, so it survives moving the page but
    // needs the keys to stay unchanged during the build.
    const std::uint8_t* lastKey = nullptr;
    std::uint32_t lastRecord = 0;
};

// Packs sorted keys into leaves. Duplicate and trailing counts take as many
// bits as the key length needs, the record number the rest of the smallest
// whole number of bytes that holds the largest record number. With `room`,
// each leaf keeps free what one more entry of the full key length takes.
std::vector<Node> packLeaves(const IndexKeys& keys, std::uint8_t filler, std::uint32_t maxRecord,
                             bool room) {
    const std::size_t keyLength = keys.keyLength();
    // For 10-byte keys and records up to 1000: counts take 4 bits each, the record 10, so 18 bits
    // round up to 3 bytes, and the record field gets the 24 - 8 = 16 bits left over.
    const int countBits = bitWidth(keyLength);
    const int entryBytes = std::max(2, (bitWidth(maxRecord) + 2 * countBits + 7) / 8);
    const int recordBits = std::min(32, entryBytes * 8 - 2 * countBits);
    const std::uint64_t countMask = (1u << countBits) - 1;
    // In that example a leaf holds back 3 + 10 = 13 bytes.
    const std::size_t kept = room ? entryBytes + keyLength : 0;

    std::vector<Node> leaves;
    const auto start = [&] {
        leaves.emplace_back();
        Node& n = leaves.back();
        // Shifting a 32-bit one by 32 is undefined, so the full mask is written out.
        writeLE32(n.page.data() + kLeafRecordMask,
                  recordBits == 32 ? 0xFFFFFFFF : (1u << recordBits) - 1);
        n.page[kLeafDuplicateMask] = static_cast<std::uint8_t>(countMask);
        n.page[kLeafTrailMask] = static_cast<std::uint8_t>(countMask);
        n.page[kLeafRecordBits] = static_cast<std::uint8_t>(recordBits);
        n.page[kLeafDuplicateBits] = static_cast<std::uint8_t>(countBits);
        n.page[kLeafTrailBits] = static_cast<std::uint8_t>(countBits);
        n.page[kLeafEntryBytes] = static_cast<std::uint8_t>(entryBytes);
    };
    // Opened before the loop, so that no keys at all still give one leaf, with a count of 0.
    start();
    std::size_t count = 0, keyBytes = 0;
    const std::uint8_t* previous = nullptr;
    std::uint32_t lastRecord = 0;
    const auto finish = [&] {
        Node& n = leaves.back();
        writeLE16(n.page.data() + kNodeAttributes, kLeaf);
        writeLE16(n.page.data() + kNodeKeyCount, static_cast<std::uint16_t>(count));
        writeLE16(
            n.page.data() + kLeafFreeSpace,
            static_cast<std::uint16_t>(kPageSize - kLeafHeader - count * entryBytes - keyBytes));
        n.lastKey = previous;
        n.lastRecord = lastRecord;
    };
    for (std::size_t s = 0; s < keys.runCount(); ++s) {
        const IndexKeys::Run run = keys.run(s);
        const std::uint8_t* key = run.key;
        // Trailing filler is counted first and bounds the duplicate count, so the two never cover
        // the same byte. With blank filler, "ABC  " after "AB   " has trail 2 and dup 2, and only
        // the C is stored.
        std::size_t trail = 0;
        while (trail < keyLength && key[keyLength - 1 - trail] == filler) ++trail;
        for (std::uint32_t k = 0; k < run.count; ++k) {
            const std::uint32_t record = run.first + k;
            // In a run the key repeats all it does not trail.
            std::size_t dup = 0;
            // Equal pointers mean the same run, which spares comparing the bytes; equal keys of
            // two runs take the loop below.
            if (key == previous && count > 0)
                dup = keyLength - trail;
            else if (previous && count > 0)
                while (dup < keyLength - trail && key[dup] == previous[dup]) ++dup;
            std::size_t fresh = keyLength - dup - trail;
            // A page's first entry goes in without this test, so a long key cannot leave an empty
            // leaf behind, even where the reserve does not fit.
            if (count > 0 &&
                kLeafHeader + (count + 1) * entryBytes + keyBytes + fresh + kept > kPageSize) {
                finish();
                start();
                count = keyBytes = 0;
                dup = 0;  // the first entry of a page repeats nothing
                fresh = keyLength - trail;
            }
            // The page through a local pointer: stores to it need not reload it.
            std::uint8_t* page = leaves.back().page.data();
            // With 16 record bits and 4-bit counts, record 5, dup 3 and trail 2 give 0x230005,
            // stored as 05 00 23.
            const std::uint64_t value = record | (std::uint64_t{dup} << recordBits) |
                                        (std::uint64_t{trail} << (recordBits + countBits));
            std::uint8_t* entry = page + kLeafHeader + count * entryBytes;
            // Counted before the entry is written, so that the test for the wide store also spares
            // the place of this entry's own key bytes.
            keyBytes += fresh;
            // Eight bytes at once where that reaches no key: those past the
            // entry are zeros, as the free space between is.
            if (entry + 8 <= page + (kPageSize - keyBytes))
                writeLE64(entry, value);
            else
                for (int b = 0; b < entryBytes; ++b)
                    entry[b] = static_cast<std::uint8_t>(value >> (8 * b));
            // Key bytes grow down from the page's end while entries grow up from the header; the
            // gap between is the free space finish() records.
            std::copy_n(key + dup, fresh, page + (kPageSize - keyBytes));
            previous = key;
            lastRecord = record;
            ++count;
        }
    }
    finish();
    return leaves;
}

}  // namespace

std::vector<Bytes> TagTreeBuilder::leafPages(const IndexKeys& keys, std::uint8_t filler,
                                             std::uint32_t maxRecord) {
    std::vector<Bytes> pages;
    // Raising the limit to the keys' own largest record keeps a record number from spilling into
    // the count bits.
    for (Node& leaf : packLeaves(keys, filler, std::max(maxRecord, keys.maxRecord()), false))
        pages.push_back(std::move(leaf.page));
    return pages;
}

std::vector<TagTreeBuilder::Write> TagTreeBuilder::buildTree(const IndexKeys& keys,
                                                             std::uint8_t filler,
                                                             const Allocator& allocate,
                                                             std::uint16_t rootAttributes,
                                                             std::uint32_t& root) {
    const std::size_t keyLength = keys.keyLength();
    std::vector<Node> level = packLeaves(keys, filler, keys.maxRecord(), true);
    std::vector<Write> writes;
    // Levels shrink only if at least two entries fit a node. At seven a node, 50 leaves get 8
    // parents, then 2, then the root.
    const std::size_t perInterior = (kPageSize - kInteriorHeader) / interiorEntrySize(keyLength);
    for (;;) {
        std::vector<std::uint32_t> offsets;
        // The whole level gets its offsets before any link is set, because a page names its right
        // neighbour too. Leaves are thus allocated first and the root last.
        for (std::size_t i = 0; i < level.size(); ++i) offsets.push_back(allocate());
        for (std::size_t i = 0; i < level.size(); ++i) {
            writeLE32(level[i].page.data() + kNodeLeft, i == 0 ? kNoPage : offsets[i - 1]);
            writeLE32(level[i].page.data() + kNodeRight,
                      i + 1 == level.size() ? kNoPage : offsets[i + 1]);
        }
        if (level.size() == 1) {
            std::uint8_t* root0 = level[0].page.data() + kNodeAttributes;
            // The bits are added to those present, so a tree of one leaf is marked as both root
            // and leaf.
            writeLE16(root0, static_cast<std::uint16_t>(readLE16(root0) | kRoot | rootAttributes));
            writes.push_back({offsets[0], std::move(level[0].page)});
            root = offsets[0];
            return writes;
        }
        // One level up: each entry names a child by its last key and record.
        std::vector<Node> parents;
        for (std::size_t i = 0; i < level.size(); i += perInterior) {
            parents.emplace_back();
            Node& p = parents.back();
            const std::size_t count = std::min(perInterior, level.size() - i);
            writeLE16(p.page.data() + kNodeAttributes, 0);
            writeLE16(p.page.data() + kNodeKeyCount, static_cast<std::uint16_t>(count));
            for (std::size_t k = 0; k < count; ++k) {
                const Node& child = level[i + k];
                std::uint8_t* entry =
                    p.page.data() + kInteriorHeader + k * interiorEntrySize(keyLength);
                if (child.lastKey) std::copy_n(child.lastKey, keyLength, entry);
                // Record and child offset are big-endian here, unlike the little-endian leaf
                // entries.
                writeBE32(entry + keyLength + kInteriorRecord, child.lastRecord);
                writeBE32(entry + keyLength + kInteriorChild, offsets[i + k]);
            }
            // The last child's last entry is also the last of the whole subtree, which is what the
            // next level up stores for this node.
            p.lastKey = level[i + count - 1].lastKey;
            p.lastRecord = level[i + count - 1].lastRecord;
        }
        for (std::size_t i = 0; i < level.size(); ++i)
            writes.push_back({offsets[i], std::move(level[i].page)});
        level = std::move(parents);
    }
}

}  // namespace kimset::dbf
