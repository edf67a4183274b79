#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "platform/dbf/cdx/IndexKeys.h"
#include "platform/dbf/cdx/IndexTag.h"
#include "platform/dbf/cdx/TagTreeBuilder.h"
#include "platform/dbf/core/Bytes.h"

namespace kimset::dbf {

class ByteSource;
class CompoundIndex;
class File;

// Rebuilds tags of an index file without writing over a page the file still
// uses, as the host reuses pages: the new nodes go into the pages of the free
// list (all but its last) and then into new pages at the end; once they are
// on the disk each tag header is switched to its new root, and the replaced
// pages join the free list behind its last page. Every pointer is written
// once, from its old value to its new one, and each step is synced before the
// next, so that every state in between leaves trees and a free list that
// another program can follow. A rollback needs little: the pointers, and of
// each free page taken its link to the next.
class TreeReplacement {
  public:
    // Bytes a rollback puts back: what is there now and what will be.
    struct Undo {
        std::uint64_t offset;
        Bytes before;
        Bytes after;
    };

    // Over the index file as it is now (read, not written) and its tags.
    // A free list that leads outside the file, into a used page or in a
    // circle is left as it is: then new pages come from the end only.
    TreeReplacement(const ByteSource& file, const CompoundIndex& index);

    // Lays out the tag anew over its sorted keys.
    void addTag(const IndexTag& tag, const IndexKeys& keys, std::uint8_t filler);
    // Plans the free list and the file's change counter after the tags added.
    void finish();

    // The new nodes in runs of adjacent pages, in ascending order.
    const std::vector<TagTreeBuilder::Write>& nodes() const { return m_steps[kNodes]; }
    // Everything a rollback restores inside the file's original length, in
    // ascending order; the nodes in new pages are not part of it.
    const std::vector<Undo>& undo() const { return m_undo; }
    std::uint64_t originalSize() const { return m_originalSize; }
    std::uint64_t size() const { return m_size; }

    // Writes the steps from `first` to before `last` in order, each synced
    // before the next: the file header, the nodes, the roots, the replaced
    // pages linked, the link that joins them to the free list. Stopping
    // early leaves the file as a crash would (for tests).
    static constexpr std::size_t kStepCount = 5;
    void apply(File& file, std::size_t first = 0, std::size_t last = kStepCount) const;
    // The first steps touch no tree: the free list's head moves past the
    // pages taken, and the nodes go where nothing leads yet. They may run
    // while the table is written.
    static constexpr std::size_t kUnreachedSteps = 2;

  private:
    std::uint32_t take();
    // The pages of a tree (0: the tag directory's), walked once.
    const std::vector<std::uint32_t>& tree(std::uint32_t headerOffset);
    std::uint32_t link(std::uint32_t page) const;
    void readFreeList();

    // The steps, in the order apply() writes them.
    enum Step { kHeader, kNodes, kRoots, kReleased, kJoin };

    const ByteSource& m_file;
    const CompoundIndex& m_index;
    std::uint64_t m_originalSize = 0;
    std::uint64_t m_size = 0;
    Bytes m_header;                              // file header bytes kFreeList..+8: head, counter
    std::vector<std::uint32_t> m_free;           // the free list in its order
    std::uint32_t m_end = 0;                     // the value that ends it
    bool m_usable = true;                        // whether it may be taken from and joined
    std::size_t m_taken = 0;                     // pages taken from its front
    std::vector<TagTreeBuilder::Write> m_pages;  // the new nodes, a page each
    std::vector<std::uint32_t> m_released;
    std::vector<std::uint32_t> m_rebuilt;  // the header offsets of the tags rebuilt
    std::map<std::uint32_t, std::vector<std::uint32_t>> m_trees;
    std::vector<Undo> m_undo;
    std::vector<std::vector<TagTreeBuilder::Write>> m_steps =
        std::vector<std::vector<TagTreeBuilder::Write>>(kStepCount);
    // The last block read for the links of pages, which lie mostly in runs.
    mutable std::uint64_t m_blockStart = UINT64_MAX;
    mutable Bytes m_block;
};

}  // namespace kimset::dbf
