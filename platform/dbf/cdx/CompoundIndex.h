#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dbf/cdx/IndexTag.h"
#include "platform/dbf/core/ByteSource.h"
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/File.h"

namespace kimset::dbf {

// Read access to a compound index (.cdx, .dcx): its tag list and the keys of
// each tag in tree order.
class CompoundIndex {
  public:
    explicit CompoundIndex(const std::filesystem::path& path);
    // Reads the index at `path` through `open`, a handle already open on it
    // (a writer's, under its lock): a small one whole, from that handle, a
    // larger one through a handle of its own.
    CompoundIndex(const File& open, const std::filesystem::path& path);
    // Reads the index from `bytes`; `path` names it in messages.
    CompoundIndex(std::unique_ptr<ByteSource> bytes, const std::filesystem::path& path);

    const std::filesystem::path& path() const { return m_path; }
    const std::vector<IndexTag>& tags() const { return m_tags; }
    // The bytes the index was read from: for a small file its copy in
    // memory, which a writer holding the index's lock reads pages from
    // instead of the file (a round trip each on a file server).
    const ByteSource& bytes() const { return *m_bytes; }

    // Calls `visit` for every leaf entry of the tree whose 1024-byte header is
    // at `headerOffset`, from the leftmost leaf along the sibling links. Bytes
    // a leaf leaves off the end of a key are `filler` (blank for character keys).
    void forEachKey(std::uint32_t headerOffset, std::uint16_t keyLength,
                    const std::function<void(const Bytes& key, std::uint32_t record)>& visit,
                    std::uint8_t filler = 0) const;

    // The offsets of every node of a tag's tree, the root first. Checks the
    // tree's shape on the way (an error names the damage): every node a
    // whole page inside the file, none in a header or reached twice, the
    // root marked as root, interior nodes holding entries. The leaves are
    // those of the level below the last interior nodes (read is only the
    // first of them). A tree a change rebuilds is checked so before
    // anything is written.
    std::vector<std::uint32_t> treePages(std::uint32_t headerOffset) const;
    // Calls `visit` for every entry of one leaf node, `page` read at `at`.
    void forEachLeafEntry(const std::uint8_t* page, std::uint32_t at, std::uint16_t keyLength,
                          const std::function<void(const Bytes& key, std::uint32_t record)>& visit,
                          std::uint8_t filler = 0) const;
    // Whether a page lies in the file's header or in a tag's header.
    bool inHeader(std::uint32_t page) const;
    // The attribute bits of a tag's root node.
    std::uint16_t rootAttributes(std::uint32_t headerOffset) const;
    std::uint64_t size() const { return m_size; }

  private:
    void readTags();
    IndexTag readTagHeader(std::uint32_t offset, std::string name) const;
    std::uint32_t rootOf(std::uint32_t headerOffset) const;
    void checkPage(std::uint32_t offset) const;  // a node's offset: inside the file, whole
    void readPage(std::uint32_t offset, std::uint8_t* page) const;
    DbfError corrupt(const std::string& what) const;

    std::filesystem::path m_path;
    std::unique_ptr<ByteSource> m_bytes;
    std::uint64_t m_size = 0;
    std::vector<IndexTag> m_tags;
    std::vector<std::uint32_t> m_headerPages;  // of the tags' headers, sorted
};

}  // namespace kimset::dbf
