#include "platform/dbf/index/InPlaceIndexEdit.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/cdx/IndexKeys.h"
#include "platform/dbf/cdx/TagTreeBuilder.h"
#include "platform/dbf/core/ByteSource.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/File.h"

// The order of the writes. The host reads the index without our locks: every
// write must turn a tree it can read into another. Each node is written
// whole, once, as it ends up, in one write of its 512 bytes; a link or a root
// pointer in one write of its 4 bytes; so a reader sees a page before or
// after, never half, and a rollback finds each range of ours whole.
//
// - A leaf whose entries change but that stays one page is one write: before
//   it the tree holds its old entries, after it the new ones.
// - An interior entry names its child by the child's last entry, the highest
//   it holds, and a seek takes the first entry not below what it seeks. The
//   entry may lie above the child's last entry without harm (the keys between
//   are simply not there), never below. So a node whose last entry rises (an
//   entry past all others) is written after the write that raises its
//   parent's entry, one whose last entry falls before it.
// - A node that splits or empties is replaced. Its contents go into new
//   pages at the file's end that no tree leads to, linked to the node's
//   siblings; they are written first and synced. Then the parent is written,
//   naming them in place of the node (or, for the root, the tag's root
//   pointer): seeks find the new pages, while a walk along the siblings still
//   passes through the old node, which holds the old entries whole. Then the
//   siblings' links move to the new pages (a sibling that is rewritten anyway
//   carries its new link in that write): walks see the new entries. Nothing
//   then leads to the old node; after a sync it joins the free list at its
//   head, its link written before the header's pointer to it.
// - The file's change counter is counted on before anything else, so that a
//   workstation that cached the index drops its cache.
// A record whose key moves has, between two writes, its entry in both places
// or in neither, as while a rebuild's roots are switched it is found by its
// old key. A power cut may land the writes between two syncs in any order;
// the ones that need another on the disk first are synced after it, and the
// journal puts back the rest at the next open.

namespace kimset::dbf {

using namespace cdx;

namespace {

// A tree or an edit not handled in place: the caller rebuilds the tag.
struct NotInPlace {};

int compareEntry(const std::uint8_t* a, std::uint32_t aRecord, const std::uint8_t* b,
                 std::uint32_t bRecord, std::size_t keyLength) {
    if (const int c = std::memcmp(a, b, keyLength); c != 0) return c;
    return aRecord < bRecord ? -1 : aRecord > bRecord ? 1 : 0;
}

bool noPage(std::uint32_t link) { return link == kNoPage || link == 0; }

}  // namespace

struct InPlaceIndexEdit::TagState {
    const IndexTag& tag;
    std::uint8_t filler;
    std::size_t keyLength;
    std::uint32_t root;
};

InPlaceIndexEdit::InPlaceIndexEdit(const CompoundIndex& index)
    : m_file(index.bytes()),
      m_index(index),
      m_originalSize(m_file.size()),
      m_size(m_originalSize) {}

Bytes& InPlaceIndexEdit::page(std::uint32_t offset) {
    const auto known = m_pages.find(offset);
    if (known != m_pages.end()) return known->second;
    if (offset % kPageSize != 0 || offset + std::uint64_t{kPageSize} > m_originalSize)
        throw NotInPlace{};
    Bytes bytes = m_file.read(offset, kPageSize);
    m_original.emplace(offset, bytes);
    return m_pages.emplace(offset, std::move(bytes)).first->second;
}

std::uint32_t InPlaceIndexEdit::allocate() {
    if (m_size + kPageSize > UINT32_MAX) throw NotInPlace{};
    const auto offset = static_cast<std::uint32_t>(m_size);
    m_size += kPageSize;
    m_pages[offset] = Bytes(kPageSize, 0);
    m_plan.fresh.insert(offset);
    return offset;
}

bool InPlaceIndexEdit::addTag(const IndexTag& tag, std::uint8_t filler,
                              const std::vector<IndexEntry>& removed,
                              const std::vector<IndexEntry>& inserted) {
    // A tag not edited in place leaves nothing planned behind.
    const auto pages = m_pages;
    const auto original = m_original;
    const Plan plan = m_plan;
    const std::uint64_t size = m_size;
    try {
        const Bytes& header = page(tag.headerOffset);
        TagState state{tag, filler, tag.keyLength, readLE32(header.data() + kRootNode)};
        std::vector<Edit> edits;
        for (const auto& e : removed) edits.push_back({e, false});
        for (const auto& e : inserted) edits.push_back({e, true});
        // The edits that one leaf takes, together: it is written once.
        for (std::size_t i = 0; i < edits.size();) {
            if (edits[i].entry.key.size() != tag.keyLength) throw NotInPlace{};
            const std::vector<Node> path = descend(state, edits[i].entry);
            std::size_t j = i + 1;
            while (j < edits.size() && edits[j].entry.key.size() == tag.keyLength &&
                   descend(state, edits[j].entry).back().page == path.back().page)
                ++j;
            if (!edit(state, path,
                      std::vector<Edit>(edits.begin() + static_cast<long>(i),
                                        edits.begin() + static_cast<long>(j))))
                throw NotInPlace{};
            i = j;
        }
        return true;
    } catch (const NotInPlace&) {
    } catch (const DbfError&) {
    }
    m_pages = pages;
    m_original = original;
    m_plan = plan;
    m_size = size;
    return false;
}

std::optional<std::vector<std::uint32_t>> InPlaceIndexEdit::recordsWithKey(const IndexTag& tag,
                                                                           std::uint8_t filler,
                                                                           const Bytes& key) {
    if (key.size() != tag.keyLength) return std::nullopt;
    std::vector<std::uint32_t> records;
    try {
        const TagState state{tag, filler, tag.keyLength,
                             readLE32(page(tag.headerOffset).data() + kRootNode)};
        // From the first leaf that may hold it along the siblings.
        std::uint32_t at = descend(state, {key, 0}).back().page;
        for (std::size_t leaves = 0;; ++leaves) {
            if (leaves > m_originalSize / kPageSize) return std::nullopt;
            const Bytes& leaf = node(at);
            if (!(readLE16(leaf.data() + kNodeAttributes) & kLeaf)) return std::nullopt;
            bool past = false;
            m_index.forEachLeafEntry(
                leaf.data(), at, tag.keyLength,
                [&](const Bytes& k, std::uint32_t record) {
                    const int c = std::memcmp(k.data(), key.data(), key.size());
                    if (c == 0) records.push_back(record);
                    past = past || c > 0;
                },
                filler);
            const std::uint32_t right = readLE32(leaf.data() + kNodeRight);
            if (past || noPage(right)) return records;
            at = right;
        }
    } catch (const NotInPlace&) {
    } catch (const DbfError&) {
    }
    return std::nullopt;
}

bool InPlaceIndexEdit::overlapping() const {
    // A rollback puts a range back only where it holds the original or what
    // the change wrote there: no byte of the file may be written twice.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const auto& w : m_writes)
        if (w.offset < m_originalSize) spans.emplace_back(w.offset, w.offset + w.bytes.size());
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) return true;
    return false;
}

std::vector<InPlaceIndexEdit::Node> InPlaceIndexEdit::descend(const TagState& tag,
                                                              const IndexEntry& entry) {
    // At each level the first entry not below the one sought, else the last.
    const std::size_t keyLength = tag.keyLength;
    const std::size_t entrySize = interiorEntrySize(keyLength);
    std::vector<Node> path;
    for (std::uint32_t at = tag.root;;) {
        if (path.size() > 32) throw NotInPlace{};
        for (const auto& n : path)
            if (n.page == at) throw NotInPlace{};
        const Bytes& p = node(at);
        const std::uint16_t attributes = readLE16(p.data() + kNodeAttributes);
        if (path.empty() && !(attributes & kRoot)) throw NotInPlace{};
        if (attributes & kLeaf) {
            path.push_back({at, 0});
            return path;
        }
        const std::uint16_t count = readLE16(p.data() + kNodeKeyCount);
        if (count == 0 || kInteriorHeader + count * entrySize > kPageSize) throw NotInPlace{};
        std::size_t i = 0;
        const auto separator = [&](std::size_t k) {
            return p.data() + kInteriorHeader + k * entrySize;
        };
        while (i + 1 < count && compareEntry(separator(i), readBE32(separator(i) + keyLength),
                                             entry.key.data(), entry.record, keyLength) < 0)
            ++i;
        path.push_back({at, i});
        at = readBE32(separator(i) + keyLength + kInteriorChild);
    }
}

Bytes& InPlaceIndexEdit::node(std::uint32_t offset) {
    // A node the tree leads to: a whole page inside the file, in no header.
    if (offset < kHeaderSize || (offset < m_originalSize && m_index.inHeader(offset)))
        throw NotInPlace{};
    return page(offset);
}

bool InPlaceIndexEdit::edit(TagState& tag, const std::vector<Node>& path,
                            const std::vector<Edit>& edits) {
    const std::size_t keyLength = tag.keyLength;
    const std::size_t entrySize = interiorEntrySize(keyLength);
    const std::size_t perInterior = (kPageSize - kInteriorHeader) / entrySize;
    const auto interiorEntries = [&](const Bytes& p) {
        const std::uint16_t count = readLE16(p.data() + kNodeKeyCount);
        if (count == 0 || kInteriorHeader + count * entrySize > kPageSize) throw NotInPlace{};
        std::vector<Entry> entries(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* at = p.data() + kInteriorHeader + i * entrySize;
            entries[i].key.assign(at, at + keyLength);
            entries[i].record = readBE32(at + keyLength + kInteriorRecord);
            entries[i].child = readBE32(at + keyLength + kInteriorChild);
        }
        return entries;
    };
    const auto interiorPage = [&](const std::vector<Entry>& entries, std::size_t from,
                                  std::size_t count) {
        Built b;
        b.page.assign(kPageSize, 0);
        writeLE16(b.page.data() + kNodeKeyCount, static_cast<std::uint16_t>(count));
        for (std::size_t k = 0; k < count; ++k) {
            const Entry& e = entries[from + k];
            std::uint8_t* at = b.page.data() + kInteriorHeader + k * entrySize;
            std::copy(e.key.begin(), e.key.end(), at);
            writeBE32(at + keyLength + kInteriorRecord, e.record);
            writeBE32(at + keyLength + kInteriorChild, e.child);
        }
        b.last = entries[from + count - 1];
        return b;
    };

    // The leaf's entries as they will be.
    const std::uint32_t leafOffset = path.back().page;
    const Bytes& leaf = page(leafOffset);
    std::vector<IndexEntry> entries;
    m_index.forEachLeafEntry(
        leaf.data(), leafOffset, static_cast<std::uint16_t>(keyLength),
        [&](const Bytes& key, std::uint32_t record) {
            entries.push_back({key, record});
        },
        tag.filler);
    for (const Edit& e : edits) {
        const auto at = std::lower_bound(entries.begin(), entries.end(), e.entry, entryBefore);
        const bool held = at != entries.end() && *at == e.entry;
        if (e.insert == held) return false;  // an entry twice, or one the tree does not hold here
        if (e.insert)
            entries.insert(at, e.entry);
        else
            entries.erase(at);
    }

    std::vector<Built> built;
    if (!entries.empty() || path.size() == 1) {
        IndexKeys keys(keyLength);
        keys.reserve(entries.size());
        for (const auto& e : entries) std::copy(e.key.begin(), e.key.end(), keys.add(e.record));
        keys.sort();
        // Record numbers that fitted the leaf's entries still fit them.
        std::vector<Bytes> leaves =
            TagTreeBuilder::leafPages(keys, tag.filler, readLE32(leaf.data() + kLeafRecordMask));
        std::size_t done = 0;
        for (auto& p : leaves) {
            done += readLE16(p.data() + kNodeKeyCount);
            Built b;
            b.page = std::move(p);
            b.isLeaf = true;
            if (done > 0)
                b.last = {entries[done - 1].key, entries[done - 1].record, 0};
            else
                b.last = {Bytes(keyLength, 0), 0, 0};
            built.push_back(std::move(b));
        }
    }

    // Up the path: what each level becomes. Nothing is written yet: the
    // pages as they end up are kept, and finish() orders their writes.
    const auto parentOf = [&](std::size_t h) { return h == 0 ? kNoPage : path[h - 1].page; };
    for (std::size_t h = path.size(); h-- > 0;) {
        const std::uint32_t x = path[h].page;
        const Bytes old = page(x);
        if (built.size() == 1) {
            // Written in place, keeping its attributes and links.
            Bytes bytes = built[0].page;
            std::copy_n(old.begin(), 2, bytes.begin() + kNodeAttributes);
            std::copy_n(old.begin() + kNodeLeft, 8, bytes.begin() + kNodeLeft);
            place(tag, x, std::move(bytes), parentOf(h));
            if (h == 0) break;
            // The parent's entry follows the node's last.
            const Bytes& parent = page(path[h - 1].page);
            std::vector<Entry> siblings = interiorEntries(parent);
            Entry& named = siblings[path[h - 1].index];
            if (compareEntry(built[0].last.key.data(), built[0].last.record, named.key.data(),
                             named.record, keyLength) == 0)
                break;
            named.key = built[0].last.key;
            named.record = built[0].last.record;
            built = {interiorPage(siblings, 0, siblings.size())};
            continue;
        }
        // Replaced: by new pages, or by none where it empties.
        if (h == 0 && built.empty()) return false;  // the tag would hold nothing
        const std::uint32_t left = readLE32(old.data() + kNodeLeft);
        const std::uint32_t right = readLE32(old.data() + kNodeRight);
        std::vector<std::uint32_t> offsets;
        for (std::size_t k = 0; k < built.size(); ++k) offsets.push_back(allocate());
        for (std::size_t k = 0; k < built.size(); ++k) {
            std::uint8_t* p = built[k].page.data();
            writeLE16(p + kNodeAttributes, built[k].isLeaf ? kLeaf : 0);
            writeLE32(p + kNodeLeft, k == 0 ? (h == 0 ? kNoPage : left) : offsets[k - 1]);
            writeLE32(p + kNodeRight,
                      k + 1 == built.size() ? (h == 0 ? kNoPage : right) : offsets[k + 1]);
            place(tag, offsets[k], std::move(built[k].page), parentOf(h));
        }
        if (h > 0) {
            const bool isLeaf = readLE16(old.data() + kNodeAttributes) & kLeaf;
            const auto sibling = [&](std::uint32_t s, std::size_t field, std::uint32_t value) {
                Bytes& p = node(s);
                if (static_cast<bool>(readLE16(p.data() + kNodeAttributes) & kLeaf) != isLeaf)
                    throw NotInPlace{};
                writeLE32(p.data() + field, value);
                if (s < m_originalSize) {
                    m_plan.links.insert({s, field});
                    m_plan.owners.emplace(s, tag.tag.headerOffset);
                }
            };
            if (!noPage(left)) sibling(left, kNodeRight, built.empty() ? right : offsets.front());
            if (!noPage(right)) sibling(right, kNodeLeft, built.empty() ? left : offsets.back());
        }
        m_plan.freed.insert(x);
        if (x < m_originalSize) m_plan.owners.emplace(x, tag.tag.headerOffset);
        if (h == 0) {
            // A new root over the pages the old one split into.
            if (built.size() > perInterior) return false;
            std::vector<Entry> children;
            for (std::size_t k = 0; k < built.size(); ++k)
                children.push_back({built[k].last.key, built[k].last.record, offsets[k]});
            Built root = interiorPage(children, 0, children.size());
            const std::uint16_t attributes = static_cast<std::uint16_t>(
                kRoot | (readLE16(old.data() + kNodeAttributes) & ~(kRoot | kLeaf)));
            writeLE16(root.page.data() + kNodeAttributes, attributes);
            writeLE32(root.page.data() + kNodeLeft, kNoPage);
            writeLE32(root.page.data() + kNodeRight, kNoPage);
            const std::uint32_t offset = allocate();
            place(tag, offset, std::move(root.page), kNoPage);
            tag.root = offset;
            writeLE32(page(tag.tag.headerOffset).data() + kRootNode, offset);
            m_plan.roots[tag.tag.headerOffset] = offset;
            break;
        }
        // The parent names the new pages in the node's place.
        const Bytes& parent = page(path[h - 1].page);
        std::vector<Entry> siblings = interiorEntries(parent);
        const auto i = static_cast<long>(path[h - 1].index);
        siblings.erase(siblings.begin() + i);
        std::vector<Entry> named;
        for (std::size_t k = 0; k < built.size(); ++k)
            named.push_back({built[k].last.key, built[k].last.record, offsets[k]});
        siblings.insert(siblings.begin() + i, named.begin(), named.end());
        built.clear();
        const std::size_t count = siblings.size();
        const std::size_t parts = (count + perInterior - 1) / perInterior;
        for (std::size_t k = 0, from = 0; k < parts; ++k) {
            const std::size_t n = count / parts + (k < count % parts ? 1 : 0);
            built.push_back(interiorPage(siblings, from, n));
            from += n;
        }
        // Where the parent stays one page, its last entry is compared with
        // the grandparent's on the next level up.
    }
    return true;
}

void InPlaceIndexEdit::place(const TagState& tag, std::uint32_t offset, Bytes bytes,
                             std::uint32_t parent) {
    page(offset) = std::move(bytes);
    const Bytes& p = page(offset);
    if (offset < m_originalSize) {
        m_plan.changed.insert(offset);
        m_plan.owners.emplace(offset, tag.tag.headerOffset);
    }
    m_plan.nodes[offset] = {tag.tag.headerOffset, tag.keyLength, tag.filler};
    if (parent != kNoPage) m_plan.parents[offset] = parent;
    // Its children are its own now (a replaced parent's children move).
    if (!(readLE16(p.data() + kNodeAttributes) & kLeaf)) {
        const std::size_t entrySize = interiorEntrySize(tag.keyLength);
        for (std::size_t k = 0; k < readLE16(p.data() + kNodeKeyCount); ++k)
            m_plan.parents[readBE32(p.data() + kInteriorHeader + k * entrySize + tag.keyLength +
                                    kInteriorChild)] = offset;
    }
}

std::optional<IndexEntry> InPlaceIndexEdit::lastEntry(const Bytes& node, const NodeTag& tag) const {
    if (readLE16(node.data() + kNodeAttributes) & kLeaf) {
        std::optional<IndexEntry> last;
        m_index.forEachLeafEntry(
            node.data(), 0, static_cast<std::uint16_t>(tag.keyLength),
            [&](const Bytes& key, std::uint32_t record) {
                last = IndexEntry{key, record};
            },
            tag.filler);
        return last;
    }
    const std::uint16_t count = readLE16(node.data() + kNodeKeyCount);
    if (count == 0) return std::nullopt;
    const std::uint8_t* e =
        node.data() + kInteriorHeader + (count - 1) * interiorEntrySize(tag.keyLength);
    return IndexEntry{Bytes(e, e + tag.keyLength), readBE32(e + tag.keyLength + kInteriorRecord)};
}

bool InPlaceIndexEdit::othersReach() const {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> owned(m_plan.owners.begin(),
                                                                     m_plan.owners.end());
    std::vector<std::pair<std::uint32_t, std::size_t>> trees{{0, kDirectoryKeyLength}};
    for (const auto& t : m_index.tags()) trees.emplace_back(t.headerOffset, t.keyLength);
    constexpr std::size_t kRunPages = 256;
    Bytes run;
    std::uint64_t budget = m_originalSize / kPageSize;  // no tree holds more: else a circle
    for (const auto& [tree, keyLength] : trees) {
        const std::size_t entrySize = interiorEntrySize(keyLength);
        // A page this edit writes for another tree, or one that lies outside the file.
        const auto foreign = [&, tree = tree](std::uint32_t p) {
            if (p % kPageSize != 0 || p < kHeaderSize ||
                p + std::uint64_t{kPageSize} > m_originalSize)
                return true;
            const auto o = std::lower_bound(owned.begin(), owned.end(), std::make_pair(p, 0u));
            return o != owned.end() && o->first == p && o->second != tree;
        };
        std::uint8_t root[4];
        m_file.readExact(tree + kRootNode, root, sizeof root);
        std::vector<std::uint32_t> level{readLE32(root)};
        // Level by level; the last, the leaves, is checked, not read.
        for (int depth = 0; !level.empty(); ++depth) {
            if (depth > 32 || level.size() > budget) return true;
            budget -= level.size();
            for (const std::uint32_t p : level)
                if (foreign(p)) return true;
            std::uint8_t attributes[2];
            m_file.readExact(level.front() + kNodeAttributes, attributes, sizeof attributes);
            if (readLE16(attributes) & kLeaf) break;
            std::sort(level.begin(), level.end());
            std::vector<std::uint32_t> next;
            for (std::size_t i = 0; i < level.size();) {
                std::size_t n = 1;
                while (n < kRunPages && i + n < level.size() &&
                       level[i + n] == level[i] + std::uint64_t{n} * kPageSize)
                    ++n;
                run.resize(n * kPageSize);
                m_file.readExact(level[i], run.data(), run.size());
                for (std::size_t k = 0; k < n; ++k) {
                    const std::uint8_t* node = run.data() + k * kPageSize;
                    const std::uint16_t count = readLE16(node + kNodeKeyCount);
                    if ((readLE16(node + kNodeAttributes) & kLeaf) || count == 0 ||
                        kInteriorHeader + count * entrySize > kPageSize)
                        return true;
                    for (std::size_t e = 0; e < count; ++e)
                        next.push_back(readBE32(node + kInteriorHeader + e * entrySize + keyLength +
                                                kInteriorChild));
                }
                i += n;
            }
            level = std::move(next);
        }
    }
    return false;
}

bool InPlaceIndexEdit::finish() {
    if (m_plan.changed.empty() && m_plan.fresh.empty() && m_plan.links.empty()) return true;
    // Every page written or freed belongs to its tag's tree alone.
    try {
        if (othersReach()) return false;
    } catch (const DbfError&) {
        return false;
    }
    const auto whole = [&](std::uint32_t offset, bool syncBefore = false) {
        const Bytes& p = page(offset);
        m_writes.push_back({offset, p, syncBefore});
    };
    const auto part = [&](std::uint32_t offset, std::size_t at, std::size_t length,
                          bool syncBefore = false) {
        const Bytes& p = page(offset);
        m_writes.push_back(
            {offset + std::uint64_t{at},
             Bytes(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + length)),
             syncBefore});
    };
    // The counter first, so that others drop what they cached of the file.
    Bytes& header = page(0);
    const std::uint32_t freeHead = readLE32(header.data() + kFreeList);
    writeBE32(header.data() + kChangeCounter, readBE32(header.data() + kChangeCounter) + 1);
    part(0, kChangeCounter, 4);

    // The replaced pages, in ascending order, will lead to the old free list.
    std::vector<std::uint32_t> freed(m_plan.freed.begin(), m_plan.freed.end());
    for (std::size_t k = 0; k < freed.size(); ++k)
        writeLE32(page(freed[k]).data() + kFreeLink,
                  k + 1 < freed.size() ? freed[k + 1] : freeHead);

    // The new pages, where no tree leads yet, in runs of adjacent pages.
    const std::size_t firstFresh = m_writes.size();
    for (const std::uint32_t offset : m_plan.fresh) {
        Write& last = m_writes.back();
        if (m_writes.size() > firstFresh && last.offset + last.bytes.size() == offset) {
            const Bytes& p = page(offset);
            last.bytes.insert(last.bytes.end(), p.begin(), p.end());
        } else {
            whole(offset);
        }
    }
    bool syncFirst = !m_plan.fresh.empty();

    // The nodes in place, each once as it ends up. A node whose last entry
    // rose is written after the write that makes its parent's entry rise
    // (its nearest parent in place, or the tag's root pointer where new
    // pages lie between); one whose last entry fell, before it.
    struct Item {
        std::uint32_t offset;  // a node, or a tag's header (its root pointer)
        bool pointer;
        std::vector<std::size_t> before, after;
    };
    std::vector<Item> items;
    std::map<std::uint32_t, std::size_t> nodeItem, pointerItem;
    for (const std::uint32_t offset : m_plan.changed)
        if (!m_plan.freed.count(offset)) {
            nodeItem[offset] = items.size();
            items.push_back({offset, false, {}, {}});
        }
    for (const auto& [tagHeader, root] : m_plan.roots) {
        (void)root;
        pointerItem[tagHeader] = items.size();
        items.push_back({tagHeader, true, {}, {}});
    }
    std::vector<bool> top(items.size(), true);
    for (const auto& [offset, i] : nodeItem) {
        const NodeTag& tag = m_plan.nodes.at(offset);
        const auto before = lastEntry(m_original.at(offset), tag);
        const auto after = lastEntry(page(offset), tag);
        if (!before || !after || *before == *after) continue;
        // The write its parent's entry changes with.
        std::uint32_t up = offset;
        std::optional<std::size_t> switcher;
        for (std::size_t steps = 0; steps < 64 && !switcher; ++steps) {
            const auto parent = m_plan.parents.find(up);
            if (parent == m_plan.parents.end()) {
                if (up >= m_originalSize && pointerItem.count(tag.header))
                    switcher = pointerItem[tag.header];
                break;
            }
            up = parent->second;
            if (nodeItem.count(up)) switcher = nodeItem[up];
        }
        if (!switcher) continue;  // no parent's entry changes with it
        (entryBefore(*before, *after) ? items[*switcher].after : items[*switcher].before)
            .push_back(i);
        top[i] = false;
    }
    std::vector<std::size_t> order;
    const std::function<void(std::size_t)> emit = [&](std::size_t i) {
        for (const std::size_t b : items[i].before) emit(b);
        order.push_back(i);
        for (const std::size_t a : items[i].after) emit(a);
    };
    for (std::size_t i = 0; i < items.size(); ++i)
        if (top[i]) emit(i);
    for (const std::size_t i : order) {
        if (items[i].pointer)
            part(items[i].offset, kRootNode, 4, syncFirst);
        else
            whole(items[i].offset, syncFirst);
        syncFirst = false;
    }
    // The sibling links of pages not written whole: walks then pass the new pages.
    for (const auto& [offset, field] : m_plan.links)
        if (!nodeItem.count(offset) && !m_plan.freed.count(offset)) {
            part(offset, field, 4, syncFirst);
            syncFirst = false;
        }
    // Once nothing leads to them, the replaced pages join the free list.
    bool first = true;
    for (const std::uint32_t offset : freed)
        if (offset < m_originalSize) {
            part(offset, kFreeLink, 4, first);
            first = false;
        }
    if (!freed.empty()) {
        writeLE32(header.data() + kFreeList, freed.front());
        part(0, kFreeList, 4, first);
    }
    return !overlapping();
}

std::vector<InPlaceIndexEdit::Range> InPlaceIndexEdit::overwritten() const {
    // One range per write, never merged: a kill between two writes that touch
    // leaves each wholly ours or the original, which a rollback tells apart.
    std::vector<Range> ranges;
    for (const auto& w : m_writes) {
        if (w.offset >= m_originalSize) continue;
        const auto page = static_cast<std::uint32_t>(w.offset - w.offset % kPageSize);
        const auto at = static_cast<long>(w.offset - page);
        const Bytes& before = m_original.at(page);
        ranges.push_back(
            {w.offset,
             Bytes(before.begin() + at, before.begin() + at + static_cast<long>(w.bytes.size())),
             w.bytes});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& x, const Range& y) { return x.offset < y.offset; });
    return ranges;
}

std::vector<InPlaceIndexEdit::Write> InPlaceIndexEdit::appended() const {
    std::vector<Write> pages;
    for (auto it = m_pages.lower_bound(
             static_cast<std::uint32_t>(std::min<std::uint64_t>(m_originalSize, UINT32_MAX)));
         it != m_pages.end(); ++it)
        if (it->first >= m_originalSize) pages.push_back({it->first, it->second, false});
    return pages;
}

std::uint64_t InPlaceIndexEdit::bytesWritten() const {
    std::uint64_t bytes = 0;
    for (const auto& w : m_writes) bytes += w.bytes.size();
    return bytes;
}

void InPlaceIndexEdit::apply(File& file, std::size_t first, std::size_t last) const {
    last = std::min(last, m_writes.size());
    for (std::size_t i = first; i < last; ++i) {
        const Write& w = m_writes[i];
        if (w.syncBefore && i > 0) file.sync();
        file.writeExact(w.offset, w.bytes.data(), w.bytes.size());
    }
    if (last == m_writes.size() && first < last) file.sync();
}

}  // namespace kimset::dbf
