#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "dbf/bytes/Bytes.h"
#include "dbf/index/IndexKeys.h"
#include "dbf/index/IndexTag.h"

namespace kimset::dbf {

class CompoundIndex;

// Lays out a tag's tree anew from its entries, as Visual FoxPro builds one:
// compact leaves (record number, duplicate and trailing counts packed per
// entry, key bytes from the end of the page), sibling links, interior nodes
// holding each child's last key. The pages the tag used are reused first;
// further pages are taken from the end of the file.
class IndexWriter {
  public:
    struct Write {
        std::uint64_t offset;
        Bytes bytes;
    };
    using Allocator = std::function<std::uint32_t()>;

    // The nodes of a tree over sorted `keys` at pages from `allocate`; the
    // root's offset goes to `root`. `rootAttributes` are extra bits for the root.
    static std::vector<Write> buildTree(const IndexKeys& keys, std::uint8_t filler,
                                        const Allocator& allocate, std::uint16_t rootAttributes,
                                        std::uint32_t& root);
    // What to write for the tag; `fileSize` grows by the pages taken from the end.
    static std::vector<Write> rebuildTag(const CompoundIndex& index, const IndexTag& tag,
                                         const IndexKeys& keys, std::uint8_t filler,
                                         std::uint64_t& fileSize);
};

}  // namespace kimset::dbf
