#include "dbf/index/CompoundIndex.h"

#include <algorithm>
#include <string>

#include "dbf/index/CdxLayout.h"
#include "dbf/DbfError.h"

namespace kimset::dbf {

using namespace cdx;

namespace {

std::string trimmed(const Bytes& key) {
    std::string s(key.begin(), key.end());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}
}  // namespace

DbfError CompoundIndex::corrupt(const std::string& what) const {
    return DbfError("Die Indexdatei „" + m_file.path().string() + "“ ist beschädigt: " + what + ".");
}

CompoundIndex::CompoundIndex(const std::filesystem::path& path)
    : m_file(path, File::Mode::ReadOnly), m_size(m_file.size()) {
    if (m_size < kHeaderSize || m_size % kPageSize != 0) throw corrupt("unzulässige Dateigröße");
    forEachKey(
        0, 10, [&](const Bytes& key, std::uint32_t offset) { m_tags.push_back(readTagHeader(offset, trimmed(key))); },
        ' ');
}

IndexTag CompoundIndex::readTagHeader(std::uint32_t offset, std::string name) const {
    if (offset % kPageSize != 0 || offset + std::uint64_t{kHeaderSize} > m_size)
        throw corrupt("Kopf des Tags " + name + " liegt außerhalb der Datei");
    std::uint8_t h[kHeaderSize];
    m_file.readExact(offset, h, sizeof h);
    IndexTag tag;
    tag.name = std::move(name);
    tag.headerOffset = offset;
    tag.keyLength = readLE16(h + 0x0C);
    tag.options = h[0x0E];
    tag.descending = readLE16(h + 0x1F6) != 0;
    const auto expression = [&](std::size_t posOffset, std::size_t lenOffset) {
        const std::size_t pos = readLE16(h + posOffset);
        std::size_t len = readLE16(h + lenOffset);
        if (pos >= kHeaderSize - kExpressionPool) return std::string();
        len = std::min(len, kHeaderSize - kExpressionPool - pos);
        std::string s(reinterpret_cast<const char*>(h + kExpressionPool + pos), len);
        s = s.substr(0, s.find('\0'));
        return s;
    };
    tag.keyExpression = expression(0x1FC, 0x1FE);
    tag.forExpression = expression(0x1F8, 0x1FA);
    if (tag.keyLength == 0 || tag.keyLength > 240) throw corrupt("Schlüssellänge des Tags " + tag.name);
    return tag;
}

void CompoundIndex::readPage(std::uint32_t offset, std::uint8_t* page) const {
    if (offset % kPageSize != 0 || offset < kPageSize || offset + std::uint64_t{kPageSize} > m_size)
        throw corrupt("Seitenverweis " + std::to_string(offset));
    m_file.readExact(offset, page, kPageSize);
}

std::vector<std::uint32_t> CompoundIndex::treePages(std::uint32_t headerOffset) const {
    std::uint8_t header[4];
    m_file.readExact(headerOffset, header, sizeof header);
    const std::uint16_t keyLength = [&] {
        for (const auto& t : m_tags)
            if (t.headerOffset == headerOffset) return t.keyLength;
        return std::uint16_t{10};
    }();
    std::vector<std::uint32_t> pages{readLE32(header)};
    std::uint8_t page[kPageSize];
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages.size() > m_size / kPageSize) throw corrupt("zyklischer Baum");
        readPage(pages[i], page);
        if (readLE16(page) & kLeafNode) continue;
        const std::uint16_t count = readLE16(page + 2);
        if (12 + std::size_t{count} * (keyLength + 8u) > kPageSize) throw corrupt("innerer Knoten bei " + std::to_string(pages[i]));
        for (std::uint16_t k = 0; k < count; ++k) pages.push_back(readBE32(page + 12 + k * (keyLength + 8) + keyLength + 4));
    }
    return pages;
}

std::uint16_t CompoundIndex::rootAttributes(std::uint32_t headerOffset) const {
    std::uint8_t header[4], page[kPageSize];
    m_file.readExact(headerOffset, header, sizeof header);
    readPage(readLE32(header), page);
    return readLE16(page);
}

void CompoundIndex::forEachKey(
    std::uint32_t headerOffset, std::uint16_t keyLength,
    const std::function<void(const Bytes& key, std::uint32_t record)>& visit, std::uint8_t filler) const {
    std::uint8_t header[16];
    m_file.readExact(headerOffset, header, sizeof header);
    const std::uint64_t maxPages = m_size / kPageSize;
    std::uint8_t page[kPageSize];
    std::uint32_t node = readLE32(header);
    // Descend along the first entries to the leftmost leaf.
    for (std::uint64_t depth = 0;; ++depth) {
        if (depth > maxPages) throw corrupt("zyklischer Baum");
        readPage(node, page);
        if (readLE16(page) & kLeafNode) break;
        if (readLE16(page + 2) == 0) return;
        if (12 + std::size_t{keyLength} + 8 > kPageSize) throw corrupt("Schlüssellänge");
        node = readBE32(page + 12 + keyLength + 4);
    }
    for (std::uint64_t visited = 0;; ++visited) {
        if (visited > maxPages) throw corrupt("zyklische Blattkette");
        const std::uint16_t count = readLE16(page + 2);
        const std::uint32_t recMask = readLE32(page + 14);
        const int recBits = page[20], dupBits = page[21], trailBits = page[22], entryBytes = page[23];
        if (entryBytes < 1 || entryBytes > 8 || recBits > 32 || dupBits > 16 || trailBits > 16 ||
            recBits + dupBits + trailBits > entryBytes * 8 ||
            24 + std::size_t{count} * entryBytes > kPageSize)
            throw corrupt("Blattknoten bei " + std::to_string(node));
        Bytes key(keyLength, filler);
        std::size_t cursor = kPageSize;
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint64_t v = 0;
            for (int b = entryBytes - 1; b >= 0; --b) v = (v << 8) | page[24 + i * entryBytes + b];
            const std::uint32_t record = static_cast<std::uint32_t>(v) & recMask;
            std::size_t dup = (v >> recBits) & ((1u << dupBits) - 1);
            const std::size_t trail = (v >> (recBits + dupBits)) & ((1u << trailBits) - 1);
            if (i == 0) dup = 0;
            if (dup + trail > keyLength) throw corrupt("Schlüsseleintrag bei " + std::to_string(node));
            const std::size_t fresh = keyLength - dup - trail;
            if (fresh > cursor - (24 + std::size_t{count} * entryBytes))
                throw corrupt("Schlüsseldaten bei " + std::to_string(node));
            cursor -= fresh;
            std::copy(page + cursor, page + cursor + fresh, key.begin() + static_cast<long>(dup));
            std::fill(key.begin() + static_cast<long>(dup + fresh), key.end(), filler);
            visit(key, record);
        }
        const std::uint32_t right = readLE32(page + 8);
        if (right == kNoPage || right == 0) return;
        node = right;
        readPage(node, page);
        if (!(readLE16(page) & kLeafNode)) throw corrupt("Geschwisterverweis auf inneren Knoten");
    }
}

}  // namespace kimset::dbf
