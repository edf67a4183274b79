#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dbf/cdx/IndexKeys.h"
#include "platform/dbf/cdx/IndexTag.h"
#include "platform/dbf/core/Bytes.h"

namespace kimset::dbf {

// Lays out a tag's tree anew from its entries, as Visual FoxPro builds one:
// compact leaves (record number, duplicate and trailing counts packed per
// entry, key bytes from the end of the page), sibling links, interior nodes
// holding each child's last key; TreeReplacement decides where its pages go.
// Its leaves keep room, as B-trees built in bulk do, so that an edit after a
// build inserts in place instead of splitting nodes up to the root: each
// keeps free what one more entry of the key's full length takes (its entry
// bytes and the whole key), as its free-space count says to every reader;
// but for a leaf of one entry, where two of the longest keys with the widest
// entries do not fit a page at all.
// Interior nodes stay full: only a leaf's split adds an entry to one, and an
// entry fewer a node (six 60-byte keys instead of seven) makes big trees a
// level deeper for every seek.
class TagTreeBuilder {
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
    // The leaves alone, packed as buildTree packs them but full (links and the
    // root bit left to the caller), with record numbers up to `maxRecord` (or
    // the keys' largest) fitting their entries: what an edit in place
    // rewrites, splitting a leaf only where its entries no longer fit one page.
    static std::vector<Bytes> leafPages(const IndexKeys& keys, std::uint8_t filler,
                                        std::uint32_t maxRecord);
};

}  // namespace kimset::dbf
