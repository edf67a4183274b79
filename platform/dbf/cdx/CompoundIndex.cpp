/*
 * Opens a compound index file, reads its tags and walks its trees. Construction picks a byte
 * source, whole in memory for a small file, and then readTags() checks the file header, walks the
 * tag directory as a tree and reads a header for each name found there. The trees can then be read
 * in two ways: forEachKey() follows the leaf chain and unpacks keys, while treePages() goes down
 * level by level and lists the pages. Both depend on page checks that turn bad offsets and cycles
 * into errors instead of stray reads or endless loops.
 */
#include "platform/dbf/cdx/CompoundIndex.h"

#include <algorithm>
#include <string>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/cdx/Collation.h"
#include "platform/dbf/core/ByteCursor.h"
#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/MemorySource.h"
#include "platform/dbf/os/PathText.h"

namespace kimset::dbf {

using namespace cdx;

namespace {

// Directory keys come at their full padded length; the padding must go for the tag name to be
// usable in messages and comparisons.
std::string trimmed(const Bytes& key) {
    std::string s(key.begin(), key.end());
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// The collation a tag header names: MACHINE when it names none; bytes that are
// no name are shown in hexadecimal.
std::string collationName(std::string raw) {
    raw = raw.substr(0, raw.find('\0'));
    while (!raw.empty() && raw.back() == ' ') raw.pop_back();
    if (raw.empty()) return Collation::kMachine;
    // A blank inside the name counts as unprintable here too, since 0x20 lies below 0x21.
    for (unsigned char c : raw)
        if (c < 0x21 || c > 0x7E)
            return "0x" + toHex(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    return raw;
}

}  // namespace

// Builds the error without throwing it; the caller has to write the throw.
DbfError CompoundIndex::corrupt(const std::string& what) const {
    return DbfError("Die Indexdatei „" + pathText(m_path) + "“ ist beschädigt: " + what + ".");
}

namespace {

// An index file up to this size is read whole, in one call: on a file server
// each read is a round trip, and reading the tags takes the file's header,
// the tag directory and each tag's header.
constexpr std::uint64_t kReadWholeBytes = 256 * 1024;

// The whole of a small file, or nothing.
std::unique_ptr<ByteSource> readWhole(const File& file) {
    const std::uint64_t size = file.size();
    // The null result is no error: it tells the caller to read through a file handle instead.
    if (size > kReadWholeBytes) return nullptr;
    Bytes whole(static_cast<std::size_t>(size));
    file.readExact(0, whole.data(), whole.size());
    return std::make_unique<MemorySource>(std::move(whole), file.name());
}

std::unique_ptr<ByteSource> openIndexFile(const std::filesystem::path& path) {
    auto file = std::make_unique<File>(path, File::Mode::ReadOnly);
    if (auto whole = readWhole(*file)) return whole;
    return file;
}

// A small file is read through the writer's own handle and needs no identity check. A larger one
// gets a second handle, opened by path, and the path may by now lead to another file.
std::unique_ptr<ByteSource> indexThrough(const File& open, const std::filesystem::path& path) {
    if (auto whole = readWhole(open)) return whole;
    // What is read through the handle of its own must be the file the
    // writer holds: a writer plans from these bytes and journals them as
    // the originals of what it writes through its handle.
    auto file = std::make_unique<File>(path, File::Mode::ReadOnly);
    if (!file->sameFileAs(open))
        throw DbfError("Die Indexdatei „" + pathText(path) +
                       "“ wurde beim Öffnen durch eine andere Datei ersetzt; es wird nichts "
                       "geändert. Bitte noch einmal versuchen.");
    return file;
}

}  // namespace

CompoundIndex::CompoundIndex(const std::filesystem::path& path)
    : CompoundIndex(openIndexFile(path), path) {}

CompoundIndex::CompoundIndex(const File& open, const std::filesystem::path& path)
    : CompoundIndex(indexThrough(open, path), path) {}

// The other constructors end here. m_size is taken through m_bytes, not through the moved-from
// parameter, so the class must declare m_bytes before m_size.
CompoundIndex::CompoundIndex(std::unique_ptr<ByteSource> bytes, const std::filesystem::path& path)
    : m_path(path), m_bytes(std::move(bytes)), m_size(m_bytes->size()) {
    readTags();
}

void CompoundIndex::readTags() {
    // Whole pages are a precondition for the rest: page numbers are computed as offset /
    // kPageSize, and the header reads below need the first 1024 bytes.
    if (m_size < kHeaderSize || m_size % kPageSize != 0) throw corrupt("unzulässige Dateigröße");
    // FoxPro (2 and Visual) writes compact compound files only; the older
    // and foreign forms store their trees differently.
    std::uint8_t options = 0;
    m_bytes->readExact(kOptions, &options, 1);
    // Both bits are required, other options may be set as well: 0x60 and 0xE0 pass, 0x20 alone
    // does not.
    if ((options & (kCompact | kCompound)) != (kCompact | kCompound))
        throw DbfError("Die Indexdatei „" + pathText(m_path) +
                       "“ ist kein kompakter Verbundindex, wie FoxPro ihn schreibt (Optionen " +
                       "0x" + toHex(&options, 1) +
                       "); solche Indexdateien werden nicht unterstützt.");
    // The tag directory is a tree like any tag's; a directory that cannot
    // be read whole is damage, never an index without tags.
    std::uint8_t keyLength[2];
    m_bytes->readExact(kKeyLength, keyLength, sizeof keyLength);
    if (readLE16(keyLength) != kDirectoryKeyLength)
        throw corrupt("Schlüssellänge des Tag-Verzeichnisses " +
                      std::to_string(readLE16(keyLength)));
    // In the directory the record number of an entry is the offset of that tag's header. The
    // filler is a blank because tag names are blank-padded.
    forEachKey(
        0, kDirectoryKeyLength,
        [&](const Bytes& key, std::uint32_t offset) {
            m_tags.push_back(readTagHeader(offset, trimmed(key)));
        },
        ' ');
    if (m_tags.empty()) throw corrupt("das Tag-Verzeichnis nennt keinen Tag");
    // A tag header covers two pages, so both offsets are noted; a header at 2048 gives 2048 and
    // 2560. The list must be sorted before inHeader() can search it.
    for (const auto& tag : m_tags) {
        m_headerPages.push_back(tag.headerOffset);
        m_headerPages.push_back(tag.headerOffset + kPageSize);
    }
    std::sort(m_headerPages.begin(), m_headerPages.end());
    // Called for its checks alone, the page list is dropped. It has to come after the sort,
    // because it asks inHeader() about every node.
    treePages(0);
}

// Takes a byte offset, not a page number, and matches page starts only; the file header's own two
// pages are covered by the first comparison.
bool CompoundIndex::inHeader(std::uint32_t page) const {
    return page < kHeaderSize ||
           std::binary_search(m_headerPages.begin(), m_headerPages.end(), page);
}

IndexTag CompoundIndex::readTagHeader(std::uint32_t offset, std::string name) const {
    // The sum is made in 64 bits: in 32 bits an offset of 0xFFFFFE00 plus 1024 would wrap to 512
    // and pass.
    if (offset % kPageSize != 0 || offset + std::uint64_t{kHeaderSize} > m_size)
        throw corrupt("Kopf des Tags " + name + " liegt außerhalb der Datei");
    const Bytes header = m_bytes->read(offset, kHeaderSize);
    ByteCursor h(header);
    IndexTag tag;
    tag.name = std::move(name);
    tag.headerOffset = offset;
    tag.keyLength = h.le16At(kKeyLength);
    tag.options = h.u8At(kOptions);
    tag.descending = h.le16At(kDescending) != 0;
    tag.collation = collationName(h.seek(kCollation).text(kCollationSize));
    // Writers that leave both positions 0 put the FOR expression right after
    // the key expression, as the pool's description has it.
    const bool unplaced = h.le16At(kKeyPosition) == 0 && h.le16At(kForPosition) == 0;
    const auto expression = [&](std::size_t positionAt, std::size_t lengthAt) {
        const std::size_t pool = kHeaderSize - kExpressionPool;
        // In the unplaced case the key expression's length serves as the FOR position. A key
        // expression of 4 characters has length 5 with its NUL, so the FOR expression starts at
        // byte 5 of the pool.
        const std::size_t position = unplaced && positionAt == kForPosition
                                         ? h.le16At(kKeyExpressionLength)
                                         : h.le16At(positionAt);
        const std::size_t length = h.le16At(lengthAt);
        if (length <= 1) return std::string();  // the NUL alone
        // A position outside the 512-byte pool reads as no expression rather than as damage; a
        // length running past the pool is cut at its end.
        if (position >= pool) return std::string();
        std::string s = h.seek(kExpressionPool + position).text(std::min(length, pool - position));
        return s.substr(0, s.find('\0'));
    };
    tag.keyExpression = expression(kKeyPosition, kKeyExpressionLength);
    tag.forExpression = expression(kForPosition, kForLength);
    // The upper limit equals Collation::kMaxKeyLength. A zero length would leave entries without
    // any key bytes.
    if (tag.keyLength == 0 || tag.keyLength > 240)
        throw corrupt("Schlüssellänge des Tags " + tag.name);
    return tag;
}

// The offset is returned as stored, unchecked; the callers here pass it through readPage() before
// they use the node.
std::uint32_t CompoundIndex::rootOf(std::uint32_t headerOffset) const {
    std::uint8_t root[4];
    m_bytes->readExact(headerOffset + kRootNode, root, sizeof root);
    return readLE32(root);
}

// Offsets 0 and kNoPage fail here, the latter because it is not a multiple of 512. Offset 512
// passes although it belongs to the file header; treePages() refuses it through inHeader().
void CompoundIndex::checkPage(std::uint32_t offset) const {
    if (offset % kPageSize != 0 || offset < kPageSize || offset + std::uint64_t{kPageSize} > m_size)
        throw corrupt("Seitenverweis " + std::to_string(offset));
}

void CompoundIndex::readPage(std::uint32_t offset, std::uint8_t* page) const {
    checkPage(offset);
    m_bytes->readExact(offset, page, kPageSize);
}

// Returns the offsets of all nodes of one tree, root first, then the levels downwards. Leaves on
// the last level are listed without all being read, so damage inside them shows up only in
// forEachLeafEntry().
std::vector<std::uint32_t> CompoundIndex::treePages(std::uint32_t headerOffset) const {
    std::string owner = "des Tag-Verzeichnisses";
    std::uint16_t keyLength = kDirectoryKeyLength;
    for (const auto& t : m_tags)
        if (t.headerOffset == headerOffset) {
            owner = "des Tags " + t.name;
            keyLength = t.keyLength;
        }
    // Level by level; the nodes of a level mostly lie side by side and are
    // read in runs. All leaves lie on the last level: a level that starts
    // with a leaf is not read further.
    constexpr std::size_t kRunPages = 256;
    const std::uint32_t root = rootOf(headerOffset);
    std::vector<std::uint32_t> pages{root};
    std::vector<std::uint32_t> level = pages;
    std::vector<bool> seen(static_cast<std::size_t>(m_size / kPageSize), false);
    // Every node a whole page inside the file, none in a header, none met twice.
    const auto admit = [&](std::uint32_t at) {
        const auto where = [at] { return " bei " + std::to_string(at); };
        // The header message is kept for real page offsets; a misaligned or too large one falls
        // through to checkPage(). That check must precede the use of seen, whose index it keeps in
        // range.
        if (inHeader(at) && at % kPageSize == 0 && at < m_size)
            throw corrupt((at == root ? "Wurzel " : "Knoten ") + owner + " im Kopfbereich" +
                          where());
        checkPage(at);
        if (seen[at / kPageSize]) throw corrupt("zyklischer Baum " + owner + where());
        seen[at / kPageSize] = true;
    };
    Bytes run;
    while (!level.empty()) {
        // Sorting brings neighbouring pages together for the runs below. Two links to the same
        // page also end up side by side, and the second is refused by admit().
        std::sort(level.begin(), level.end());
        std::uint8_t first[kPageSize];
        readPage(level.front(), first);
        const std::uint16_t firstAttributes = ByteCursor(first, kPageSize).le16At(kNodeAttributes);
        if (firstAttributes & kLeaf) {
            for (const std::uint32_t page : level) admit(page);
            if (level.front() == root && !(firstAttributes & kRoot))
                throw corrupt("Wurzel " + owner + " ohne Wurzelkennung bei " +
                              std::to_string(root));
            break;
        }
        std::vector<std::uint32_t> next;
        for (std::size_t i = 0; i < level.size();) {
            std::size_t n = 1;
            // Offsets 1024, 1536, 2048 and 4096 give a run of three pages, read in one call of
            // 1536 bytes, and then a run of one. A run ends at 256 pages, or 128 KB.
            while (n < kRunPages && i + n < level.size() &&
                   level[i + n] == level[i] + std::uint64_t{n} * kPageSize)
                ++n;
            // The whole run is admitted before it is read, so the read cannot leave the file.
            for (std::size_t k = 0; k < n; ++k) admit(level[i + k]);
            run.resize(n * kPageSize);
            m_bytes->readExact(level[i], run.data(), run.size());
            for (std::size_t k = 0; k < n; ++k) {
                const std::uint32_t at = level[i + k];
                const auto where = [at] { return " bei " + std::to_string(at); };
                ByteCursor node(run.data() + k * kPageSize, kPageSize);
                const std::uint16_t attributes = node.le16At(kNodeAttributes);
                const std::uint16_t count = node.le16At(kNodeKeyCount);
                if (at == root && !(attributes & kRoot))
                    throw corrupt("Wurzel " + owner + " ohne Wurzelkennung" + where());
                // A leaf may still turn up among interior nodes on this level. Its entry area is
                // checked, and it adds no children.
                if (attributes & kLeaf) {
                    const int entryBytes = node.u8At(kLeafEntryBytes);
                    if (entryBytes < 1 || entryBytes > 8 ||
                        !node.seek(kLeafHeader).has(std::size_t{count} * entryBytes))
                        throw corrupt("Blattknoten " + owner + where());
                    continue;
                }
                if (count == 0 || !node.seek(kInteriorHeader)
                                       .has(std::size_t{count} * interiorEntrySize(keyLength)))
                    throw corrupt("innerer Knoten " + owner + where());
                // The seek in the test above has left the cursor at the first entry. With a
                // 10-byte key an entry has 18 bytes: 14 are skipped, key and record number, and
                // the last 4 are the child's offset.
                for (std::uint16_t e = 0; e < count; ++e) {
                    node.skip(keyLength + kInteriorChild);
                    next.push_back(node.be32());
                }
            }
            i += n;
        }
        // The children are copied to the result before the move empties next. As no page is
        // admitted twice, the levels run out at the latest when the file's pages do.
        pages.insert(pages.end(), next.begin(), next.end());
        level = std::move(next);
    }
    return pages;
}

std::uint16_t CompoundIndex::rootAttributes(std::uint32_t headerOffset) const {
    std::uint8_t page[kPageSize];
    readPage(rootOf(headerOffset), page);
    return ByteCursor(page, kPageSize).le16At(kNodeAttributes);
}

// Visits the entries in stored order, whatever the tag's descending flag says. The key handed to
// visit is a buffer reused for the next entry, so a visitor that keeps it must copy it.
void CompoundIndex::forEachKey(
    std::uint32_t headerOffset, std::uint16_t keyLength,
    const std::function<void(const Bytes& key, std::uint32_t record)>& visit,
    std::uint8_t filler) const {
    const std::uint64_t maxPages = m_size / kPageSize;
    std::uint8_t page[kPageSize];
    std::uint32_t node = rootOf(headerOffset);
    // Descend along the first entries to the leftmost leaf.
    for (std::uint64_t depth = 0;; ++depth) {
        // No path can be longer than the file has pages, so a greater depth means that a link
        // leads back up.
        if (depth > maxPages) throw corrupt("zyklischer Baum");
        readPage(node, page);
        ByteCursor interior(page, kPageSize);
        if (interior.le16At(kNodeAttributes) & kLeaf) break;
        // An interior node without entries has no child to follow; the walk ends without a visit
        // and without an error.
        if (interior.le16At(kNodeKeyCount) == 0) return;
        node = interior.seek(kInteriorHeader).skip(keyLength + kInteriorChild).be32();
        if (!interior.ok()) throw corrupt("Schlüssellänge");
    }
    for (std::uint64_t visited = 0;; ++visited) {
        if (visited > maxPages) throw corrupt("zyklische Blattkette");
        forEachLeafEntry(page, node, keyLength, visit, filler);
        const std::uint32_t right = ByteCursor(page, kPageSize).le32At(kNodeRight);
        // Both 0 and kNoPage are taken as the end of the chain.
        if (right == kNoPage || right == 0) return;
        node = right;
        readPage(node, page);
        if (!(ByteCursor(page, kPageSize).le16At(kNodeAttributes) & kLeaf))
            throw corrupt("Geschwisterverweis auf inneren Knoten");
    }
}

void CompoundIndex::forEachLeafEntry(
    const std::uint8_t* page, std::uint32_t node, std::uint16_t keyLength,
    const std::function<void(const Bytes& key, std::uint32_t record)>& visit,
    std::uint8_t filler) const {
    ByteCursor leaf(page, kPageSize);
    const std::uint16_t count = leaf.le16At(kNodeKeyCount);
    const std::uint32_t recMask = leaf.le32At(kLeafRecordMask);
    const int recBits = leaf.u8At(kLeafRecordBits), dupBits = leaf.u8At(kLeafDuplicateBits),
              trailBits = leaf.u8At(kLeafTrailBits), entryBytes = leaf.u8At(kLeafEntryBytes);
    // These limits keep the arithmetic below defined: an entry fits into 64 bits, and the largest
    // shift is 32 + 16 = 48. The seek comes last and leaves the cursor at the first entry.
    if (entryBytes < 1 || entryBytes > 8 || recBits > 32 || dupBits > 16 || trailBits > 16 ||
        recBits + dupBits + trailBits > entryBytes * 8 ||
        !leaf.seek(kLeafHeader).has(std::size_t{count} * entryBytes))
        throw corrupt("Blattknoten bei " + std::to_string(node));
    const std::size_t keysEnd = kLeafHeader + std::size_t{count} * entryBytes;
    Bytes key(keyLength, filler);
    std::size_t keyData = kPageSize;  // key bytes are taken from the end down
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = leaf.take(static_cast<std::size_t>(entryBytes));
        std::uint64_t v = 0;
        // Entry bytes are little-endian, record number lowest, then the duplicate count, then the
        // trail count. With 16, 4 and 4 bits the bytes 05 00 32 give 0x320005: record 5, dup 2,
        // trail 3.
        for (int b = entryBytes - 1; b >= 0; --b) v = (v << 8) | entry[b];
        const std::uint32_t record = static_cast<std::uint32_t>(v) & recMask;
        std::size_t dup = (v >> recBits) & ((1u << dupBits) - 1);
        const std::size_t trail = (v >> (recBits + dupBits)) & ((1u << trailBits) - 1);
        // The first entry has no predecessor in this leaf, so it cannot share leading bytes with
        // one.
        if (i == 0) dup = 0;
        if (dup + trail > keyLength) throw corrupt("Schlüsseleintrag bei " + std::to_string(node));
        // A 10-byte key with dup 2 and trail 3 has 5 bytes of its own. The sum was checked just
        // before, so this cannot drop below zero.
        const std::size_t fresh = keyLength - dup - trail;
        // Entries grow up and key bytes grow down within the page. keyData never falls below
        // keysEnd, which keeps this unsigned difference valid and stops key bytes from being read
        // out of the entries.
        if (fresh > keyData - keysEnd) throw corrupt("Schlüsseldaten bei " + std::to_string(node));
        keyData -= fresh;
        std::copy(page + keyData, page + keyData + fresh, key.begin() + static_cast<long>(dup));
        // The first dup bytes are still those of the previous key and stay. The tail must be
        // refilled, or bytes of a longer previous key would remain there.
        std::fill(key.begin() + static_cast<long>(dup + fresh), key.end(), filler);
        visit(key, record);
    }
}

}  // namespace kimset::dbf
