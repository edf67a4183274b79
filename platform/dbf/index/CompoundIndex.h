#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "dbf/Bytes.h"
#include "dbf/DbfError.h"
#include "dbf/File.h"
#include "dbf/index/IndexTag.h"

namespace kimset::dbf {

// Read access to a compound index (.cdx, .dcx): its tag list and the keys of
// each tag in tree order.
class CompoundIndex {
public:
    explicit CompoundIndex(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return m_file.path(); }
    const std::vector<IndexTag>& tags() const { return m_tags; }

    // Calls `visit` for every leaf entry of the tree whose 1024-byte header is
    // at `headerOffset`, from the leftmost leaf along the sibling links. Bytes
    // a leaf leaves off the end of a key are `filler` (blank for character keys).
    void forEachKey(std::uint32_t headerOffset, std::uint16_t keyLength,
                    const std::function<void(const Bytes& key, std::uint32_t record)>& visit,
                    std::uint8_t filler = 0) const;

    // The offsets of every node of a tag's tree, the root first.
    std::vector<std::uint32_t> treePages(std::uint32_t headerOffset) const;
    // The attribute bits of a tag's root node.
    std::uint16_t rootAttributes(std::uint32_t headerOffset) const;
    std::uint64_t size() const { return m_size; }

private:
    IndexTag readTagHeader(std::uint32_t offset, std::string name) const;
    void readPage(std::uint32_t offset, std::uint8_t* page) const;
    DbfError corrupt(const std::string& what) const;

    File m_file;
    std::uint64_t m_size = 0;
    std::vector<IndexTag> m_tags;
};

}  // namespace kimset::dbf
