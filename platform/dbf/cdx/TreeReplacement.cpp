#include "platform/dbf/cdx/TreeReplacement.h"

#include <algorithm>
#include <iterator>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/core/ByteSource.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/File.h"

namespace kimset::dbf {

using namespace cdx;

namespace {

// Links are read in blocks of this size: free pages mostly lie in runs.
constexpr std::uint64_t kLinkBlock = 64 * 1024;

Bytes le32(std::uint32_t value) {
    Bytes bytes(4);
    writeLE32(bytes.data(), value);
    return bytes;
}

bool endsList(std::uint32_t link) { return link == 0 || link == kNoPage; }

}  // namespace

TreeReplacement::TreeReplacement(const ByteSource& file, const CompoundIndex& index)
    : m_file(file), m_index(index), m_originalSize(file.size()), m_size(m_originalSize) {
    m_header = file.read(kFreeList, 8);
    readFreeList();
}

std::uint32_t TreeReplacement::link(std::uint32_t page) const {
    if (page < m_blockStart || page + std::uint64_t{4} > m_blockStart + m_block.size()) {
        m_blockStart = page - page % kLinkBlock;
        m_block.resize(static_cast<std::size_t>(
            std::min(kLinkBlock, m_originalSize - std::min(m_originalSize, m_blockStart))));
        m_block.resize(m_file.readSome(m_blockStart, m_block.data(), m_block.size()));
        if (page + std::uint64_t{4} > m_blockStart + m_block.size())
            throw DbfError("Die Indexdatei „" + m_file.name() + "“ endet unerwartet (Byte " +
                           std::to_string(page) + ").");
    }
    return readLE32(m_block.data() + (page - m_blockStart) + kFreeLink);
}

void TreeReplacement::readFreeList() {
    std::uint32_t page = readLE32(m_header.data());
    m_end = page;
    if (endsList(page)) return;
    // A page the list names must be one no tree and no header uses.
    m_usable = false;
    const std::uint64_t pages = m_originalSize / kPageSize;
    std::vector<bool> used(pages, false);
    const auto mark = [&](std::uint64_t offset) {
        if (offset / kPageSize < pages) used[offset / kPageSize] = true;
    };
    try {
        mark(0);
        mark(kPageSize);
        for (const std::uint32_t p : tree(0)) mark(p);
        for (const auto& tag : m_index.tags()) {
            mark(tag.headerOffset);
            mark(tag.headerOffset + std::uint64_t{kPageSize});
            for (const std::uint32_t p : tree(tag.headerOffset)) mark(p);
        }
    } catch (const DbfError&) {
        return;  // trees that cannot be walked: no page is known to be free
    }
    std::vector<std::uint32_t> list;
    while (!endsList(page)) {
        if (page % kPageSize != 0 || page + std::uint64_t{kPageSize} > m_originalSize ||
            used[page / kPageSize])
            return;
        used[page / kPageSize] = true;  // met again: a circle
        list.push_back(page);
        page = link(page);
    }
    m_free = std::move(list);
    m_end = page;
    m_usable = true;
}

const std::vector<std::uint32_t>& TreeReplacement::tree(std::uint32_t headerOffset) {
    const auto known = m_trees.find(headerOffset);
    if (known != m_trees.end()) return known->second;
    return m_trees.emplace(headerOffset, m_index.treePages(headerOffset)).first->second;
}

std::uint32_t TreeReplacement::take() {
    // The last page stays on the list: the replaced pages are joined behind it.
    if (m_taken + 1 < m_free.size()) return m_free[m_taken++];
    if (m_size + kPageSize > UINT32_MAX)
        throw DbfError("Die Indexdatei „" + m_file.name() +
                       "“ würde größer als 4 GB, was FoxPro nicht lesen kann.");
    const auto page = static_cast<std::uint32_t>(m_size);
    m_size += kPageSize;
    return page;
}

void TreeReplacement::addTag(const IndexTag& tag, const IndexKeys& keys, std::uint8_t filler) {
    const std::uint16_t keepAttributes =
        m_index.rootAttributes(tag.headerOffset) & ~(kRoot | kLeaf);
    const std::vector<std::uint32_t>& old = tree(tag.headerOffset);
    std::uint32_t root = 0;
    auto pages = TagTreeBuilder::buildTree(
        keys, filler, [this] { return take(); }, keepAttributes, root);
    std::move(pages.begin(), pages.end(), std::back_inserter(m_pages));
    m_undo.push_back({tag.headerOffset + kRootNode, le32(old.front()), le32(root)});
    m_steps[kRoots].push_back({tag.headerOffset + kRootNode, le32(root)});
    m_rebuilt.push_back(tag.headerOffset);
    // A damaged tree may name a header's page: that is never freed.
    for (const std::uint32_t page : old) {
        const bool header =
            page < kHeaderSize ||
            std::any_of(m_index.tags().begin(), m_index.tags().end(), [&](const auto& t) {
                return page == t.headerOffset || page == t.headerOffset + kPageSize;
            });
        if (!header) m_released.push_back(page);
    }
}

void TreeReplacement::finish() {
    std::sort(m_released.begin(), m_released.end());
    m_released.erase(std::unique(m_released.begin(), m_released.end()), m_released.end());
    // A page that another tree still uses (two trees sharing a page is damage
    // the host may live with) is not freed. Another tree that cannot be
    // walked is a damaged index, which no change is written to: new pages
    // could come to lie where its pointers lead.
    const std::size_t pages = static_cast<std::size_t>(m_originalSize / kPageSize);
    std::vector<bool> kept(pages, false);
    const auto keep = [&](const std::vector<std::uint32_t>& tree) {
        for (const std::uint32_t page : tree)
            if (page / kPageSize < pages) kept[page / kPageSize] = true;
    };
    keep(tree(0));
    for (const auto& t : m_index.tags())
        if (std::find(m_rebuilt.begin(), m_rebuilt.end(), t.headerOffset) == m_rebuilt.end())
            keep(tree(t.headerOffset));
    std::vector<std::uint32_t> released;
    for (const std::uint32_t page : m_released)
        if (page / kPageSize >= pages || !kept[page / kPageSize]) released.push_back(page);
    m_released = std::move(released);
    // A free list is taken but for its last page: where there is none yet, one
    // new page more ends it, so that the next rebuild of the same size finds
    // all it needs and the file stops growing.
    if (m_usable && m_free.empty() && !m_released.empty()) {
        const std::uint32_t spare = take();
        Bytes page(kPageSize, 0);
        writeLE32(page.data() + kFreeLink, m_end);
        m_pages.push_back({spare, std::move(page)});
        m_released.push_back(spare);
    }

    // The nodes in runs; of a free page taken, a rollback needs only its link.
    std::sort(m_pages.begin(), m_pages.end(),
              [](const auto& a, const auto& b) { return a.offset < b.offset; });
    auto& nodes = m_steps[kNodes];
    for (std::size_t i = 0, n = 1; i < m_pages.size(); i += n, n = 1) {
        // Each run in one buffer of its size.
        while (i + n < m_pages.size() &&
               m_pages[i + n].offset == m_pages[i].offset + n * std::uint64_t{kPageSize})
            ++n;
        m_pages[i].bytes.reserve(n * kPageSize);
    }
    for (auto& page : m_pages) {
        if (page.offset < m_originalSize)
            m_undo.push_back({page.offset + kFreeLink,
                              le32(link(static_cast<std::uint32_t>(page.offset))),
                              Bytes(page.bytes.begin(), page.bytes.begin() + 4)});
        if (!nodes.empty() && nodes.back().offset + nodes.back().bytes.size() == page.offset)
            nodes.back().bytes.insert(nodes.back().bytes.end(), page.bytes.begin(),
                                      page.bytes.end());
        else
            nodes.push_back(std::move(page));
    }
    m_pages.clear();

    // The counter tells others to drop what they cached of the file; the
    // head moves past the pages taken.
    Bytes header = m_header;
    writeBE32(header.data() + 4, readBE32(m_header.data() + 4) + 1);
    if (m_taken > 0) writeLE32(header.data(), m_free[m_taken]);
    m_steps[kHeader].push_back({kFreeList, header});

    // The replaced pages, linked in ascending order (so that the next rebuild
    // writes runs), end the list. Only their links change; a run of them is
    // read and written back whole.
    if (m_usable && !m_released.empty()) {
        for (std::size_t i = 0; i < m_released.size();) {
            if (m_released[i] >= m_originalSize) {  // the spare, written with the nodes
                ++i;
                continue;
            }
            std::size_t n = 1;
            while (i + n < m_released.size() &&
                   m_released[i + n] == m_released[i] + n * std::uint64_t{kPageSize} &&
                   m_released[i + n] < m_originalSize)
                ++n;
            Bytes run = m_file.read(m_released[i], n * kPageSize);
            for (std::size_t k = 0; k < n; ++k) {
                std::uint8_t* at = run.data() + k * kPageSize + kFreeLink;
                const std::uint32_t next =
                    i + k + 1 < m_released.size() ? m_released[i + k + 1] : m_end;
                m_undo.push_back(
                    {m_released[i + k] + std::uint64_t{kFreeLink}, Bytes(at, at + 4), le32(next)});
                writeLE32(at, next);
            }
            m_steps[kReleased].push_back({m_released[i], std::move(run)});
            i += n;
        }
        const std::uint32_t first = m_released.front();
        if (m_free.empty()) {
            writeLE32(header.data(), first);
            m_steps[kJoin].push_back({kFreeList, le32(first)});
        } else {
            m_undo.push_back({m_free.back() + std::uint64_t{kFreeLink}, le32(m_end), le32(first)});
            m_steps[kJoin].push_back({m_free.back() + std::uint64_t{kFreeLink}, le32(first)});
        }
    }
    m_undo.push_back({kFreeList, m_header, header});
    std::sort(m_undo.begin(), m_undo.end(),
              [](const Undo& a, const Undo& b) { return a.offset < b.offset; });
}

void TreeReplacement::apply(File& file, std::size_t first, std::size_t last) const {
    for (std::size_t i = first; i < std::min(last, m_steps.size()); ++i) {
        const auto& step = m_steps[i];
        if (step.empty()) continue;
        for (const auto& w : step) file.writeExact(w.offset, w.bytes.data(), w.bytes.size());
        // Where no free page is taken, the header only counts: the nodes may
        // reach the disk before it.
        if (i != kHeader || m_taken > 0) file.sync();
    }
}

}  // namespace kimset::dbf
