#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/dbf/cdx/IndexTag.h"
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/index/IndexEntry.h"

namespace kimset::dbf {

class ByteSource;
class CompoundIndex;
class File;

// Edits a few entries of tags in their trees, as the host does for one
// record: only the leaves whose entries change are written, and their
// parents where a node splits, empties or its last entry changes. Leaves are
// packed by TagTreeBuilder. A node that splits or empties is replaced: its
// contents go into new pages at the file's end, which the parent then names
// in one write; the sibling links follow, and the replaced page joins the
// free list last. Each page is written once, as it ends up, in an order in
// which every write turns a tree the host can read into another (see the
// .cpp); a rollback puts back the original bytes of what was overwritten and
// cuts off the new pages. New pages come from the file's end: taking them
// from the free list would mean walking every tree to trust it.
class InPlaceIndexEdit {
  public:
    // One write, in the order apply() makes them.
    struct Write {
        std::uint64_t offset;
        Bytes bytes;
        bool syncBefore = false;  // what is written before must be on the disk first
    };
    // What a rollback restores: a range inside the file's original length.
    struct Range {
        std::uint64_t offset;
        Bytes before;
        Bytes after;
    };

    // Over the index as it was read (its bytes, which a writer reads under
    // the index's lock; not written here) and its tags.
    explicit InPlaceIndexEdit(const CompoundIndex& index);

    // Plans removing the entries `removed` from one tag and inserting
    // `inserted` (each in tag order: by key, then record). Returns false,
    // planning nothing for the tag, where its tree is not one edited in place
    // (an entry to remove that the tree does not hold where its order says, a
    // node that cannot be read as one, a tag that would be left empty): the
    // caller then rebuilds the tag.
    bool addTag(const IndexTag& tag, std::uint8_t filler, const std::vector<IndexEntry>& removed,
                const std::vector<IndexEntry>& inserted);
    // The records whose entries in the tag hold `key`, as the tree holds them
    // before the tag is edited; nothing where the tree cannot be read so.
    std::optional<std::vector<std::uint32_t>> recordsWithKey(const IndexTag& tag,
                                                             std::uint8_t filler, const Bytes& key);
    // Orders the writes: the file's change counter, the new pages, the nodes
    // in place, the links, the replaced pages freed. False where a page the
    // edit writes is one that another tree reaches too (two trees sharing
    // pages, a damage the host may live with) or another tree cannot be
    // walked: then the tags are rebuilt instead, which leaves such pages as
    // they are or refuses.
    [[nodiscard]] bool finish();

    bool empty() const { return m_writes.empty(); }
    const std::vector<Write>& writes() const { return m_writes; }
    // The ranges inside the original file that the writes change, one per
    // write, ascending, with their original and written bytes: what a
    // journal keeps.
    std::vector<Range> overwritten() const;
    // The new pages past the original end, ascending, as they end up.
    std::vector<Write> appended() const;
    std::uint64_t originalSize() const { return m_originalSize; }
    std::uint64_t size() const { return m_size; }
    // The bytes apply() writes.
    std::uint64_t bytesWritten() const;

    // Makes the writes from `first` to before `last` in order, syncing where
    // a write needs those before it on the disk, and syncs the file at the
    // end. Stopping early leaves the file as a kill would (for tests).
    void apply(File& file, std::size_t first = 0, std::size_t last = SIZE_MAX) const;

  private:
    struct Entry {
        Bytes key;
        std::uint32_t record = 0;
        std::uint32_t child = 0;  // interior entries
    };
    struct Node {
        std::uint32_t page = 0;
        std::size_t index = 0;  // interior: the entry descended through
    };
    // A node as it will be: its page's bytes and its last entry.
    struct Built {
        Bytes page;
        Entry last;
        bool isLeaf = false;
    };

    struct Edit {
        IndexEntry entry;
        bool insert = false;
    };
    struct TagState;
    std::vector<Node> descend(const TagState& tag, const IndexEntry& entry);
    // Applies edits that all fall into the leaf `path` ends in.
    bool edit(TagState& tag, const std::vector<Node>& path, const std::vector<Edit>& edits);
    bool overlapping() const;
    // Whether another tree reaches a page the edits write or free, or a
    // tree cannot be walked (its interior levels read, its leaves named).
    bool othersReach() const;
    Bytes& node(std::uint32_t offset);  // a tree's node, checked
    Bytes& page(std::uint32_t offset);  // as the edits planned so far leave it
    std::uint32_t allocate();
    // A node as it ends up, in place or in a new page, under `parent` (kNoPage: the root).
    void place(const TagState& tag, std::uint32_t offset, Bytes bytes, std::uint32_t parent);
    struct NodeTag {
        std::uint32_t header;  // the tag's
        std::size_t keyLength;
        std::uint8_t filler;
    };
    std::optional<IndexEntry> lastEntry(const Bytes& node, const NodeTag& tag) const;

    const ByteSource& m_file;  // the index's bytes
    const CompoundIndex& m_index;
    std::uint64_t m_originalSize = 0;
    std::uint64_t m_size = 0;
    std::map<std::uint32_t, Bytes> m_pages;     // pages read or planned, as they will be
    std::map<std::uint32_t, Bytes> m_original;  // of those inside the file, as they are
    // What the edits change, written by finish().
    struct Plan {
        std::set<std::uint32_t> changed;  // nodes inside the file, rewritten whole
        std::set<std::uint32_t> fresh;    // new pages
        std::set<std::pair<std::uint32_t, std::size_t>> links;  // page, link field
        std::set<std::uint32_t> freed;                          // replaced nodes
        std::map<std::uint32_t, std::uint32_t> roots;           // tag header: its new root
        std::map<std::uint32_t, std::uint32_t> parents;         // node: its parent as it ends up
        std::map<std::uint32_t, NodeTag> nodes;                 // node: its tag
        std::map<std::uint32_t, std::uint32_t> owners;  // page changed or freed: its tag's header
    };
    Plan m_plan;
    std::vector<Write> m_writes;
};

}  // namespace kimset::dbf
