/*
 * Encodes the bytes of a rollback journal and reads them back. Ranges collects the runs in m_body,
 * head builds what stands before them, and parse walks the same layout in the same order, so a
 * change on one side needs the other. A checksum in the last 8 bytes tells parse whether the
 * journal is complete; refusal then judges a complete one by its names, sizes and runs, and relies
 * on the limits parse has checked. The runs in a Parsed point into the bytes given to parse, so
 * those must outlive it.
 */
#include "platform/dbf/change/JournalFormat.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "platform/dbf/core/ByteCursor.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/memo/MemoLayout.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/TableLayout.h"

namespace kimset::dbf {

namespace journal {

namespace {

// The journal's mark. Journals of the previous format ("KSJOURN3") are still
// read, so that a change interrupted before an update is rolled back after
// it; they differ only in their checksum (FNV-1a over 64-bit words).
constexpr char kMagic[kMarkSize] = {'K', 'S', 'J', 'O', 'U', 'R', 'N', '4'};
constexpr char kMagicFnv[kMarkSize] = {'K', 'S', 'J', 'O', 'U', 'R', 'N', '3'};
// Used for the word steps in mix and the byte steps in value; journals of the previous format
// verify only while it keeps this value.
constexpr std::uint64_t kPrime = 1099511628211ull;

// The end is remembered as an index, not a pointer, because resize may move the storage.
void append64(Bytes& out, std::uint64_t v) {
    const auto at = out.size();
    out.resize(at + 8);
    writeLE64(out.data() + at, v);
}

void append32(Bytes& out, std::uint32_t v) {
    const auto at = out.size();
    out.resize(at + 4);
    writeLE32(out.data() + at, v);
}

}  // namespace

Checksum::Checksum(bool fnv) : m_fnv(fnv) {
    m_crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
}

// In FNV mode the bytes short of a whole word wait in m_word for the next call, so that the split
// into pieces does not change the result.
void Checksum::add(const std::uint8_t* data, std::size_t size) {
    if (!m_fnv) {
        // zlib takes at most 4 GiB at once.
        for (std::size_t n; size > 0; data += n, size -= n) {
            n = std::min<std::size_t>(size, 1u << 30);
            // The running CRC goes back in as the start value, which joins the blocks into one
            // checksum.
            m_crc = static_cast<std::uint32_t>(crc32_z(m_crc, data, n));
        }
        return;
    }
    // Fills up a word begun by an earlier call: after 5 bytes, a call with 7 gives 3 to that word,
    // mixes it and leaves 4 waiting.
    while (m_pending > 0 && m_pending < sizeof m_word && size > 0) {
        m_word[m_pending++] = *data++;
        --size;
        if (m_pending == sizeof m_word) {
            mix(readLE64(m_word));
            m_pending = 0;
        }
    }
    // Here either m_pending or size is 0, so words can be read straight from data and the rest,
    // under 8 bytes, fits m_word.
    for (; size >= sizeof m_word; data += sizeof m_word, size -= sizeof m_word) mix(readLE64(data));
    std::copy_n(data, size, m_word + m_pending);
    m_pending += size;
}

std::uint64_t Checksum::value() const {
    if (!m_fnv) return m_crc;
    // The waiting bytes are folded in one by one on a copy of the hash, so more data may still be
    // added after asking for the value.
    std::uint64_t h = m_hash;
    for (std::size_t i = 0; i < m_pending; ++i) {
        h ^= m_word[i];
        h *= kPrime;
    }
    return h;
}

void Checksum::mix(std::uint64_t word) {
    m_hash ^= word;
    m_hash *= kPrime;
}

std::uint64_t checksum(const std::uint8_t* data, std::size_t size, bool fnv) {
    Checksum sum(fnv);
    sum.add(data, size);
    return sum.value();
}

Mark markOf(const std::uint8_t* data, std::size_t size) {
    if (size < kMarkSize) return Mark::None;
    if (std::memcmp(data, kMagic, kMarkSize) == 0) return Mark::Crc;
    if (std::memcmp(data, kMagicFnv, kMarkSize) == 0) return Mark::Fnv;
    // Reached when neither known mark fits: the first seven bytes must match and the last,
    // compared unsigned, must be above "4". "KSJOURN2" is therefore None, not Newer.
    if (std::memcmp(data, kMagic, kMarkSize - 1) == 0 &&
        data[kMarkSize - 1] > static_cast<std::uint8_t>(kMagic[kMarkSize - 1]))
        return Mark::Newer;
    return Mark::None;
}

// The table itself comes out as Unknown; refusal does not ask for the first target. Case does not
// matter: "A.CDX" is an index.
TargetKind kindOf(const std::string& name) {
    const std::string extension = toLower(pathText(pathFromText(name).extension()));
    if (extension == ".cdx" || extension == ".dcx") return TargetKind::Index;
    if (extension == ".fpt" || extension == ".dct") return TargetKind::Memo;
    return TargetKind::Unknown;
}

// Without a readable mark the result is empty and headCut stays false, so a caller tells a newer
// journal from none with markOf.
Parsed parse(const Bytes& data) {
    Parsed parsed;
    const Mark mark = markOf(data.data(), data.size());
    if (mark == Mark::None || mark == Mark::Newer) return parsed;
    parsed.fnv = mark == Mark::Fnv;
    // The size is checked first, as data.size() - 8 would wrap on a shorter journal.
    const bool summed =
        data.size() >= kMarkSize + 8 && checksum(data.data(), data.size() - 8, parsed.fnv) ==
                                            readLE64(data.data() + data.size() - 8);
    // Without a matching checksum the last 8 bytes may as well be run data, so they stay readable.
    ByteCursor cursor(data.data(), summed ? data.size() - 8 : data.size());
    cursor.skip(kMarkSize);
    const std::uint32_t files = cursor.le32();
    // A damaged, huge count does no harm: the loop ends at the first read that fails.
    for (std::uint32_t i = 0; i < files && cursor.ok(); ++i) {
        const std::uint64_t original = cursor.le64();
        const std::uint64_t changed = cursor.le64();
        const std::uint16_t nameLength = cursor.le16();
        std::string name = cursor.text(nameLength);
        if (cursor.ok()) parsed.targets.push_back({std::move(name), original, changed});
    }
    const std::uint32_t tags = cursor.le32();
    for (std::uint32_t i = 0; i < tags && cursor.ok(); ++i) parsed.tags.push_back(cursor.le32());
    const std::uint32_t runs = cursor.le32();
    parsed.headCut = !cursor.ok();
    bool cut = false;
    // Asks for a whole entry of 22 bytes beforehand; if less is left, the run count no longer
    // matches and the journal is not complete.
    for (std::uint32_t i = 0; i < runs && cursor.has(kRunEntry); ++i) {
        Run run;
        run.file = cursor.u8();
        run.kind = cursor.u8();
        run.offset = cursor.le64();
        run.length = cursor.le32();
        run.stride = cursor.le32();
        run.count = cursor.le32();
        // Ranges that overlap or whose end does not fit 64 bits are no run.
        const std::uint64_t last = std::uint64_t{run.count - 1} * run.stride;
        // The limits keep Run::end() from wrapping: 2^63 + 2^62 plus a 32-bit length stays below
        // 2^64. A single range may have stride 0, as Ranges writes it. After a bad entry the start
        // of the next one is unknown, so reading stops.
        if (run.kind > kAppendedPages || run.length == 0 || run.count == 0 ||
            (run.count > 1 && run.stride < run.length) || run.offset > UINT64_MAX / 2 ||
            last > UINT64_MAX / 4)
            break;
        // (Checked first: twice that may not fit 64 bits.)
        const bool whole = run.kind == kAppendedPages ||
                           std::uint64_t{run.length} * run.count <= cursor.remaining();
        // For 3 ranges of 4 bytes this is 24 when written (original and new), 16 when filled (one
        // value, 3 originals) and 12 when appended.
        std::uint64_t size = Run::dataSize(run.kind, run.length, run.count);
        if (!whole || size > cursor.remaining()) {
            // Cut short: the whole ranges that are there still tell what was
            // in the table before (a fill's value comes first, then its originals).
            cut = true;
            // An appended run holds no originals, so a part of it tells nothing about the earlier
            // table.
            if (run.appends()) break;
            const std::uint64_t left = cursor.remaining();
            // Written ranges of 10 bytes with 47 left give 47 / 20 = 2; a fill of 4 bytes with 18
            // left gives (18 - 4) / 4 = 3. The min makes it 0 when not even the fill's value is
            // whole. The result is below the old count, so it fits 32 bits.
            run.count = static_cast<std::uint32_t>(
                run.kind == kWritten
                    ? left / (std::uint64_t{2} * run.length)
                    : (left - std::min<std::uint64_t>(left, run.length)) / run.length);
            if (run.count == 0) break;
            size = Run::dataSize(run.kind, run.length, run.count);
            run.data = cursor.take(static_cast<std::size_t>(size));
            parsed.runs.push_back(run);
            break;
        }
        run.data = cursor.take(static_cast<std::size_t>(size));
        parsed.runs.push_back(run);
    }
    // The cut flag is needed besides the count, since a shortened run is in the list too.
    parsed.complete = summed && cursor.ok() && parsed.runs.size() == runs && !cut &&
                      cursor.remaining() == 0 && !parsed.targets.empty();
    return parsed;
}

// Why a complete journal must not be played back, or empty when it may: its
// runs stay inside the files as they were before and after the change, an
// index file keeps its header and whole pages, a change that appends
// journals the table's header.
std::string refusal(const Parsed& p, const std::string& tableName) {
    // Expects a complete journal: parse grants that only with at least one target, and targets[0]
    // is read below.
    if (p.targets.size() > 3) return "sie nennt " + std::to_string(p.targets.size()) + " Dateien";
    // The files beside are the table's own index and memo file, by its name.
    const std::filesystem::path table(tableName);
    const bool container = toLower(pathText(table.extension())) == ".dbc";
    // For "Orders.dbf" this accepts "ORDERS.CDX" but not "orders.dcx", which goes with a .dbc. Any
    // kind but Index is tested as a memo, so the caller rules out Unknown first.
    const auto own = [&](const std::string& name, TargetKind kind) {
        const std::filesystem::path file(name);
        const char* extension = kind == TargetKind::Index ? (container ? ".dcx" : ".cdx")
                                                          : (container ? ".dct" : ".fpt");
        return toLower(pathText(file.stem())) == toLower(pathText(table.stem())) &&
               toLower(pathText(file.extension())) == extension;
    };
    int indexes = 0, memos = 0;
    for (std::size_t i = 0; i < p.targets.size(); ++i) {
        const auto& t = p.targets[i];
        const TargetKind kind = i == 0 ? TargetKind::Unknown : kindOf(t.name);
        // A name must be a bare file name, so that it cannot lead out of the table's directory.
        if (t.name.empty() || t.name.find_first_of("/\\") != std::string::npos || t.name == "." ||
            t.name == ".." || (i > 0 && (kind == TargetKind::Unknown || !own(t.name, kind))))
            return "sie nennt die Datei „" + t.name + "“";
        if (t.changedSize < t.originalSize) return "sie kürzt die Datei „" + t.name + "“";
        // A rollback truncates to originalSize, so a smaller value would cut into the header.
        if (i == 0 && t.originalSize < dbfLayout::kHeaderSize)
            return "sie kürzt die Tabelle auf " + std::to_string(t.originalSize) + " Bytes";
        // The counter goes up inside the condition and must stay first there, or a second index
        // file could go uncounted.
        if (kind == TargetKind::Index &&
            (++indexes > 1 || t.originalSize < cdx::kHeaderSize ||
             t.originalSize % cdx::kPageSize != 0 || t.changedSize % cdx::kPageSize != 0))
            return "sie kürzt die Indexdatei „" + t.name + "“ auf " +
                   std::to_string(t.originalSize) + " Bytes";
        if (kind == TargetKind::Memo && (++memos > 1 || t.originalSize < memoLayout::kHeaderSize))
            return "sie kürzt die Memodatei „" + t.name + "“ auf " +
                   std::to_string(t.originalSize) + " Bytes";
    }
    if (p.targets[0].name != tableName) return "sie gehört zur Tabelle „" + p.targets[0].name + "“";
    bool appends = false, header = false;
    for (const Run& r : p.runs) {
        if (r.file >= p.targets.size()) return "ein Abschnitt nennt eine unbekannte Datei";
        const auto& t = p.targets[r.file];
        // Originals can only come from within the old length; appended bytes may reach up to the
        // new one.
        const std::uint64_t limit = r.appends() ? t.changedSize : t.originalSize;
        if (r.end() > limit)
            return "sie schreibt bis Byte " + std::to_string(r.end()) + " der Datei „" + t.name +
                   "“, die " + std::to_string(limit) + " Bytes lang ist";
        if (r.file == 0 && r.kind == kAppended) appends = true;
        // restoreTable and memosTakenOver compare appended bytes with Run::written, which is null
        // for pages.
        if (r.kind == kAppendedPages && (r.file == 0 || kindOf(t.name) != TargetKind::Index))
            return "sie hält von dem, was sie an die Datei „" + t.name +
                   "“ anhängt, nur Prüfsummen";
        if (r.file == 0 && r.kind == kWritten && r.offset == 0 && r.count == 1 &&
            r.length >= dbfLayout::kHeaderSize)
            header = true;
    }
    for (std::size_t i = 0; i < p.targets.size(); ++i) {
        const auto& t = p.targets[i];
        // Growth beyond the last appended run could not be recognised as the change's own: from
        // 1000 bytes with a run ending at 1200, a changedSize of 1200 passes and 1300 is refused.
        std::uint64_t appendedEnd = t.originalSize;
        for (const Run& r : p.runs)
            if (r.file == i && r.appends()) appendedEnd = std::max(appendedEnd, r.end());
        if (t.changedSize > appendedEnd)
            return "sie verlängert die Datei „" + t.name + "“ auf " +
                   std::to_string(t.changedSize) + " Bytes";
    }
    // restoreTable takes the old and new record counts from the journaled header.
    if (appends && !header) return "sie hängt Datensätze an, ohne den Tabellenkopf zu sichern";
    return {};
}

// Writes the current mark, so the checksum that goes with it must be the CRC. One target with a
// 5-byte name and no tags takes 43 bytes.
Bytes head(const std::vector<Journal::Target>& targets, const std::vector<std::uint32_t>& tags,
           std::uint32_t runs) {
    Bytes out(kMagic, kMagic + kMarkSize);
    append32(out, static_cast<std::uint32_t>(targets.size()));
    for (const auto& t : targets) {
        append64(out, t.originalSize);
        append64(out, t.changedSize);
        out.resize(out.size() + 2);
        // The length has 16 bits; a longer name would make parse lose its place.
        writeLE16(out.data() + out.size() - 2, static_cast<std::uint16_t>(t.name.size()));
        out.insert(out.end(), t.name.begin(), t.name.end());
    }
    append32(out, static_cast<std::uint32_t>(tags.size()));
    for (std::uint32_t t : tags) append32(out, t);
    append32(out, runs);
    return out;
}

}  // namespace journal

using namespace journal;

void Journal::Ranges::startRun(std::uint8_t file, std::uint8_t kind, std::uint64_t offset,
                               std::uint32_t length, std::uint32_t stride, std::uint32_t count) {
    // Remembers where the entry starts, so that add can patch its stride and count later.
    m_run = m_body.size();
    m_body.push_back(file);
    m_body.push_back(kind);
    append64(m_body, offset);
    append32(m_body, length);
    append32(m_body, stride);
    append32(m_body, count);
    ++m_count;
}

void Journal::Ranges::add(std::uint8_t file, std::uint64_t offset, const std::uint8_t* original,
                          const std::uint8_t* written, std::size_t length) {
    // Ranges of 4 bytes at 100, 150 and 200 become one run: the second sets the stride to 50, the
    // third fits 100 + 2 * 50. One at 260 starts a new run. The gap must be at least the length,
    // as parse rejects overlapping ranges.
    const bool extends = m_runOpen && file == m_runFile && length == m_runLength &&
                         offset > m_runOffset &&
                         (m_runCount == 1 ? offset - m_runOffset >= length
                                          : offset == m_runOffset + m_runCount * m_runStride);
    if (extends) {
        if (m_runCount == 1) m_runStride = offset - m_runOffset;
        ++m_runCount;
        writeLE32(m_body.data() + m_run + kRunStride, static_cast<std::uint32_t>(m_runStride));
        writeLE32(m_body.data() + m_run + kRunCount, m_runCount);
    } else {
        startRun(file, kWritten, offset, static_cast<std::uint32_t>(length), 0, 1);
        m_runOpen = true;
        m_runFile = file;
        m_runOffset = offset;
        m_runLength = static_cast<std::uint32_t>(length);
        m_runStride = 0;
        m_runCount = 1;
    }
    // Original and written bytes alternate range by range, which is where Run::original and
    // Run::written look for them.
    m_body.insert(m_body.end(), original, original + length);
    m_body.insert(m_body.end(), written, written + length);
}

void Journal::Ranges::addFill(std::uint8_t file, std::uint64_t offset, std::uint32_t stride,
                              std::uint32_t count, const std::uint8_t* originals,
                              const Bytes& value) {
    startRun(file, kFilled, offset, static_cast<std::uint32_t>(value.size()), stride, count);
    // Closes the open run: add appends its data at the end of m_body, so a run can grow only while
    // nothing follows it.
    m_runOpen = false;
    m_body.insert(m_body.end(), value.begin(), value.end());
    // originals holds count values back to back, without the gaps the stride leaves in the file.
    m_body.insert(m_body.end(), originals, originals + std::size_t{count} * value.size());
}

void Journal::Ranges::addAppendedPages(std::uint8_t file, std::uint64_t offset,
                                       const std::uint8_t* written, std::size_t length) {
    startRun(file, kAppendedPages, offset, static_cast<std::uint32_t>(length), 0, 1);
    m_runOpen = false;
    // The last block may be shorter and still gets a sum, matching the rounding up in Run::blocks:
    // two and a half blocks give 3 sums, 24 bytes.
    for (std::size_t at = 0; at < length; at += kSummedBlock)
        append64(m_body, checksum(written + at, std::min<std::size_t>(kSummedBlock, length - at)));
}

void Journal::Ranges::addAppended(std::uint8_t file, std::uint64_t offset,
                                  const std::uint8_t* written, std::size_t length) {
    startRun(file, kAppended, offset, static_cast<std::uint32_t>(length), 0, 1);
    m_runOpen = false;
    // Only the new bytes are kept, as nothing was there before; a rollback compares them with the
    // file's tail before cutting it off.
    m_body.insert(m_body.end(), written, written + length);
}

}  // namespace kimset::dbf
