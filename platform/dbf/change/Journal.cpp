#include "dbf/change/Journal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include <zlib.h>

#include "dbf/DbfError.h"
#include "dbf/bytes/ByteCursor.h"
#include "dbf/index/CdxLayout.h"
#include "dbf/os/PathText.h"
#include "dbf/table/FieldCodec.h"
#include "dbf/table/TableLayout.h"
#include "dbf/text/Text.h"

namespace kimset::dbf {

namespace {

// The journal's mark. Journals of the previous format ("KSJOURN3") are still
// read, so that a change interrupted before an update is rolled back after
// it; they differ only in their checksum (FNV-1a over 64-bit words).
constexpr std::size_t kMarkSize = 8;
constexpr char kMagic[kMarkSize] = {'K', 'S', 'J', 'O', 'U', 'R', 'N', '4'};
constexpr char kMagicFnv[kMarkSize] = {'K', 'S', 'J', 'O', 'U', 'R', 'N', '3'};
// The journal lock: the byte above Visual FoxPro's header lock byte, which
// no FoxPro lock covers.
constexpr std::uint64_t kJournalLockByte = FoxProLock::kHeaderByte + 1;
// A second writer retries the journal lock this often, this far apart.
constexpr int kLockTries = 40;
constexpr auto kLockPause = std::chrono::milliseconds(50);
// Opening a table waits as long for the journal of another process to go,
// looking more often: each of a writer's changes removes its own.
constexpr int kReaderTries = 200;
constexpr auto kReaderPause = std::chrono::milliseconds(10);
// A restore reads and writes a run in blocks of about this many bytes.
constexpr std::uint64_t kBlockBytes = 1 << 20;
// A disk writes sectors of at least this size whole, even when power fails.
constexpr std::uint64_t kSectorBytes = 512;

enum RunKind : std::uint8_t { kWritten = 0, kFilled = 1, kAppended = 2, kAppendedPages = 3 };
// Pages appended to an index file are journaled as a checksum per page.
constexpr std::uint32_t kSummedBlock = cdx::kPageSize;
constexpr std::size_t kRunEntry = 1 + 1 + 8 + 4 + 4 + 4;
constexpr std::size_t kRunStride =
    1 + 1 + 8 + 4;  // in a run entry: after file, kind, offset, length
constexpr std::size_t kRunCount = kRunStride + 4;

// Tells a complete journal from one cut short or damaged, and an appended
// index page from one written over: zlib's CRC-32, kept in a 64-bit slot
// (the previous format's FNV-1a filled it; see kMagicFnv). Fed in pieces, it
// gives what the pieces joined give.
class Checksum {
  public:
    explicit Checksum(bool fnv = false) : m_fnv(fnv) {}
    void add(const std::uint8_t* data, std::size_t size) {
        if (!m_fnv) {
            // zlib takes at most 4 GiB at once.
            for (std::size_t n; size > 0; data += n, size -= n) {
                n = std::min<std::size_t>(size, 1u << 30);
                m_crc = crc32_z(m_crc, data, n);
            }
            return;
        }
        while (m_pending > 0 && size > 0) {
            m_word[m_pending++] = *data++;
            --size;
            if (m_pending == sizeof m_word) {
                mix(readLE64(m_word));
                m_pending = 0;
            }
        }
        for (; size >= sizeof m_word; data += sizeof m_word, size -= sizeof m_word)
            mix(readLE64(data));
        std::copy_n(data, size, m_word + m_pending);
        m_pending += size;
    }
    std::uint64_t value() const {
        if (!m_fnv) return m_crc;
        std::uint64_t h = m_hash;
        for (std::size_t i = 0; i < m_pending; ++i) {
            h ^= m_word[i];
            h *= kPrime;
        }
        return h;
    }

  private:
    static constexpr std::uint64_t kPrime = 1099511628211ull;
    void mix(std::uint64_t word) {
        m_hash ^= word;
        m_hash *= kPrime;
    }
    bool m_fnv;
    uLong m_crc = crc32_z(0, nullptr, 0);
    std::uint64_t m_hash = 1469598103934665603ull;
    std::uint8_t m_word[8] = {};
    std::size_t m_pending = 0;
};

std::uint64_t checksum(const std::uint8_t* data, std::size_t size, bool fnv = false) {
    Checksum sum(fnv);
    sum.add(data, size);
    return sum.value();
}

// Whether `data` starts with a journal's mark, and which checksum it uses.
enum class Mark { None, Crc, Fnv };
Mark markOf(const std::uint8_t* data, std::size_t size) {
    if (size < kMarkSize) return Mark::None;
    if (std::memcmp(data, kMagic, kMarkSize) == 0) return Mark::Crc;
    if (std::memcmp(data, kMagicFnv, kMarkSize) == 0) return Mark::Fnv;
    return Mark::None;
}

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

std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// What a journaled file beside the table is, told by its name: the change
// writes at most the table, its index and its memo file.
enum class TargetKind { Index, Memo, Unknown };

TargetKind kindOf(const std::string& name) {
    const std::string extension = toLower(pathText(pathFromText(name).extension()));
    if (extension == ".cdx" || extension == ".dcx") return TargetKind::Index;
    if (extension == ".fpt" || extension == ".dct") return TargetKind::Memo;
    return TargetKind::Unknown;
}

// One run read back: `count` ranges of `length` bytes, `stride` apart.
struct Run {
    std::uint8_t file = 0;
    std::uint8_t kind = kWritten;
    std::uint64_t offset = 0;
    std::uint32_t length = 0, stride = 0, count = 0;
    const std::uint8_t* data = nullptr;

    std::uint64_t at(std::uint32_t k) const { return offset + std::uint64_t{k} * stride; }
    bool appends() const { return kind == kAppended || kind == kAppendedPages; }
    // Of an index's appended pages: range k's checksums, one per page.
    const std::uint8_t* sums(std::uint32_t k) const {
        return data + std::size_t{k} * blocks(length) * 8;
    }
    static std::uint64_t blocks(std::uint32_t length) {
        return (std::uint64_t{length} + kSummedBlock - 1) / kSummedBlock;
    }
    std::uint64_t end() const { return at(count - 1) + length; }
    const std::uint8_t* original(std::uint32_t k) const {
        if (kind == kWritten) return data + std::size_t{k} * 2 * length;
        if (kind == kFilled) return data + length + std::size_t{k} * length;
        return nullptr;
    }
    const std::uint8_t* written(std::uint32_t k) const {
        if (kind == kWritten) return data + std::size_t{k} * 2 * length + length;
        if (kind == kFilled) return data;
        if (kind == kAppendedPages) return nullptr;
        return data + std::size_t{k} * length;
    }
    static std::uint64_t dataSize(std::uint8_t kind, std::uint32_t length, std::uint32_t count) {
        const std::uint64_t all = std::uint64_t{length} * count;
        if (kind == kAppendedPages) return blocks(length) * 8 * count;
        return kind == kWritten ? 2 * all : kind == kFilled ? length + all : all;
    }
};

// A journal read back. `complete` only when its checksum matches and every
// run is whole; otherwise the runs are those that could be read.
struct Parsed {
    std::vector<Journal::Target> targets;
    std::vector<std::uint32_t> tags;
    std::vector<Run> runs;
    bool complete = false;
    // Its mark is there, but not the whole head before the runs: the head is
    // written last, so only damage leaves that.
    bool headCut = false;
    // A journal of the previous format, summed with FNV-1a.
    bool fnv = false;
};

Parsed parse(const Bytes& data) {
    Parsed parsed;
    const Mark mark = markOf(data.data(), data.size());
    if (mark == Mark::None) return parsed;
    parsed.fnv = mark == Mark::Fnv;
    const bool summed =
        data.size() >= kMarkSize + 8 && checksum(data.data(), data.size() - 8, parsed.fnv) ==
                                            readLE64(data.data() + data.size() - 8);
    ByteCursor cursor(data.data(), summed ? data.size() - 8 : data.size());
    cursor.skip(kMarkSize);
    const std::uint32_t files = cursor.le32();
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
        if (run.kind > kAppendedPages || run.length == 0 || run.count == 0 ||
            (run.count > 1 && run.stride < run.length) || run.offset > UINT64_MAX / 2 ||
            last > UINT64_MAX / 4)
            break;
        // (Checked first: twice that may not fit 64 bits.)
        const bool whole = run.kind == kAppendedPages ||
                           std::uint64_t{run.length} * run.count <= cursor.remaining();
        std::uint64_t size = Run::dataSize(run.kind, run.length, run.count);
        if (!whole || size > cursor.remaining()) {
            // Cut short: the whole ranges that are there still tell what was
            // in the table before (a fill's value comes first, then its originals).
            cut = true;
            if (run.appends()) break;
            const std::uint64_t left = cursor.remaining();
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
    parsed.complete = summed && cursor.ok() && parsed.runs.size() == runs && !cut &&
                      cursor.remaining() == 0 && !parsed.targets.empty();
    return parsed;
}

// Why a complete journal must not be played back, or empty when it may: its
// runs stay inside the files as they were before and after the change, an
// index file keeps its header and whole pages, a change that appends
// journals the table's header.
std::string refusal(const Parsed& p, const std::string& tableName) {
    if (p.targets.size() > 3) return "sie nennt " + std::to_string(p.targets.size()) + " Dateien";
    // The files beside are the table's own index and memo file, by its name.
    const std::filesystem::path table(tableName);
    const bool container = toLower(pathText(table.extension())) == ".dbc";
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
        if (t.name.empty() || t.name.find_first_of("/\\") != std::string::npos || t.name == "." ||
            t.name == ".." || (i > 0 && (kind == TargetKind::Unknown || !own(t.name, kind))))
            return "sie nennt die Datei „" + t.name + "“";
        if (t.changedSize < t.originalSize) return "sie kürzt die Datei „" + t.name + "“";
        if (i == 0 && t.originalSize < dbfLayout::kHeaderSize)
            return "sie kürzt die Tabelle auf " + std::to_string(t.originalSize) + " Bytes";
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
        const std::uint64_t limit = r.appends() ? t.changedSize : t.originalSize;
        if (r.end() > limit)
            return "sie schreibt bis Byte " + std::to_string(r.end()) + " der Datei „" + t.name +
                   "“, die " + std::to_string(limit) + " Bytes lang ist";
        if (r.file == 0 && r.kind == kAppended) appends = true;
        if (r.kind == kAppendedPages && (r.file == 0 || kindOf(t.name) != TargetKind::Index))
            return "sie hält von dem, was sie an die Datei „" + t.name +
                   "“ anhängt, nur Prüfsummen";
        if (r.file == 0 && r.kind == kWritten && r.offset == 0 && r.count == 1 &&
            r.length >= dbfLayout::kHeaderSize)
            header = true;
    }
    for (std::size_t i = 0; i < p.targets.size(); ++i) {
        const auto& t = p.targets[i];
        std::uint64_t appendedEnd = t.originalSize;
        for (const Run& r : p.runs)
            if (r.file == i && r.appends()) appendedEnd = std::max(appendedEnd, r.end());
        if (t.changedSize > appendedEnd)
            return "sie verlängert die Datei „" + t.name + "“ auf " +
                   std::to_string(t.changedSize) + " Bytes";
    }
    if (appends && !header) return "sie hängt Datensätze an, ohne den Tabellenkopf zu sichern";
    return {};
}

// Reads the ranges of `run` that lie inside `file` block by block and calls
// visit(current, k) for each; a block is written back when a visit returned
// true. The caller holds the locks of everything a run covers.
template <class Visit>
void forEachRange(File& file, const Run& run, Visit visit) {
    const std::uint64_t size = file.size();
    const std::uint64_t span = std::max<std::uint64_t>(run.stride, run.length);
    const std::uint32_t perBlock =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kBlockBytes / span));
    Bytes block;
    for (std::uint32_t first = 0; first < run.count; first += perBlock) {
        const std::uint32_t n = std::min(perBlock, run.count - first);
        const std::uint64_t start = run.at(first);
        if (start >= size) return;
        const std::uint64_t end = std::min(size, run.at(first + n - 1) + run.length);
        block.resize(static_cast<std::size_t>(end - start));
        block.resize(file.readSome(start, block.data(), block.size()));
        bool changed = false;
        for (std::uint32_t k = first; k < first + n; ++k) {
            const std::uint64_t at = run.at(k) - start;
            if (at + run.length > block.size()) break;
            changed = visit(block.data() + at, k) || changed;
        }
        if (changed) file.writeExact(start, block.data(), block.size());
    }
}

// Every byte is the original or the written one: untouched, written by the
// change, or a write cut short.
bool oursOrOriginal(const std::uint8_t* current, const std::uint8_t* original,
                    const std::uint8_t* written, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (current[i] != original[i] && current[i] != written[i]) return false;
    return true;
}

// Byte patterns of memo pointers whose records must keep what the change
// wrote: each names a memo block the change appended and the host has
// written over since, through a record that points there.
using Pointers = std::vector<Bytes>;

// Puts `original` over `current`, but where the change wrote one of
// `pointers` (where it was not before) the pointer stays.
void restoreKeeping(std::uint8_t* current, const std::uint8_t* original,
                    const std::uint8_t* written, std::size_t length, const Pointers& pointers) {
    std::vector<bool> kept(length, false);
    for (const Bytes& pointer : pointers)
        for (std::size_t at = 0; at + pointer.size() <= length; ++at)
            if (std::memcmp(written + at, pointer.data(), pointer.size()) == 0 &&
                std::memcmp(original + at, pointer.data(), pointer.size()) != 0)
                std::fill_n(kept.begin() + static_cast<long>(at), pointer.size(), true);
    for (std::size_t i = 0; i < length; ++i)
        if (!kept[i]) current[i] = original[i];
}

// Whether each sector the range touches holds wholly the original or wholly
// the written bytes: a write cut short by a power cut, which keeps sectors
// whole.
bool splitAtSectors(const std::uint8_t* current, const std::uint8_t* original,
                    const std::uint8_t* written, std::uint64_t offset, std::size_t length) {
    for (std::size_t i = 0; i < length;) {
        const std::size_t n = std::min<std::size_t>(
            length - i, static_cast<std::size_t>(kSectorBytes - (offset + i) % kSectorBytes));
        if (std::memcmp(current + i, original + i, n) != 0 &&
            std::memcmp(current + i, written + i, n) != 0)
            return false;
        i += n;
    }
    return true;
}

// Whether `current` is a copy of `written` over `original` cut short: the
// written bytes up to some point, the original ones from there on.
bool copyCutShort(const std::uint8_t* current, const std::uint8_t* original,
                  const std::uint8_t* written, std::size_t length) {
    std::size_t i = 0;
    while (i < length && current[i] == written[i]) ++i;
    for (; i < length; ++i)
        if (current[i] != original[i]) return false;
    return true;
}

// Bytes a restore writes in place of the originals: the index file's change
// counter, which never goes back.
struct Overlay {
    std::uint64_t offset = 0;
    Bytes bytes;
};

// What a rollback of one run is told.
struct RestoreRules {
    // Whether range k may hold a copy of ours that a kill cut short (only
    // one range of the table can, see KillFrontier); a power cut, which
    // keeps sectors whole, is taken into account everywhere.
    std::function<bool(std::uint32_t)> mayBeCut;
    // Any mix of the original and the written bytes is taken for ours:
    // bytes nobody else writes without the lock this change held.
    bool anyMix = false;
    const Pointers* keep = nullptr;
    const Overlay* overlay = nullptr;
};

// Puts the originals of a written or filled run back where the file still
// holds what the change wrote: all of it, a write a power cut tore at sector
// boundaries, or a copy the rules take for one a kill cut short. Anything
// else is another program's value whose bytes may happen to match ours or
// the original ("0" over our "256" and the original "1"): it stays. Returns
// whether anything was put back.
bool restoreRun(File& file, const Run& run, const RestoreRules& rules = {}) {
    bool restored = false;
    forEachRange(file, run, [&](std::uint8_t* current, std::uint32_t k) {
        const std::uint8_t* original = run.original(k);
        const std::uint8_t* written = run.written(k);
        if (std::memcmp(current, original, run.length) == 0) return false;
        const bool ours = rules.anyMix
                              ? oursOrOriginal(current, original, written, run.length)
                              : splitAtSectors(current, original, written, run.at(k), run.length) ||
                                    (rules.mayBeCut && rules.mayBeCut(k) &&
                                     copyCutShort(current, original, written, run.length));
        if (!ours) return false;
        if (rules.keep && !rules.keep->empty())
            restoreKeeping(current, original, written, run.length, *rules.keep);
        else
            std::memcpy(current, original, run.length);
        if (const Overlay* o = rules.overlay) {
            const std::uint64_t at = run.at(k);
            for (std::size_t i = 0; i < o->bytes.size(); ++i)
                if (o->offset + i >= at && o->offset + i < at + run.length)
                    current[o->offset + i - at] = o->bytes[i];
        }
        restored = true;
        return true;
    });
    return restored;
}

// Whether every range of `run` still holds the original or the written bytes.
bool runUntouched(File& file, const Run& run) {
    bool untouched = true;
    forEachRange(file, run, [&](std::uint8_t* current, std::uint32_t k) {
        untouched =
            untouched && oursOrOriginal(current, run.original(k), run.written(k), run.length);
        return false;
    });
    return untouched;
}

// Whether what lies beyond the file's original end is exactly what the
// change appended there (a prefix of it): nobody else wrote or appended.
// Appended index pages are known by their checksums; the last of them may
// be cut short, as nobody else leaves a part of a page.
bool tailIsOurs(File& file, const Parsed& p, std::uint8_t index) {
    const auto& target = p.targets[index];
    const std::uint64_t size = file.size();
    if (size < target.originalSize || size > target.changedSize) return false;
    std::uint64_t covered = target.originalSize;
    std::vector<const Run*> appended;
    for (const Run& r : p.runs)
        if (r.file == index && r.appends()) appended.push_back(&r);
    std::sort(appended.begin(), appended.end(),
              [](const Run* a, const Run* b) { return a->offset < b->offset; });
    Bytes current;
    for (const Run* r : appended) {
        for (std::uint32_t k = 0; k < r->count && covered < size; ++k) {
            const std::uint64_t at = r->at(k), end = std::min(size, at + r->length);
            if (end <= covered) continue;
            if (at > covered) return false;  // a gap nobody journaled
            current.resize(static_cast<std::size_t>(end - covered));
            file.readExact(covered, current.data(), current.size());
            if (r->kind == kAppended) {
                if (std::memcmp(current.data(), r->written(k) + (covered - at), current.size()) !=
                    0)
                    return false;
            } else {
                if (covered != at) return false;  // pages are checked whole
                const std::uint64_t present = end - at;
                for (std::uint64_t from = 0, b = 0; from < present; from += kSummedBlock, ++b) {
                    const auto length = static_cast<std::size_t>(
                        std::min<std::uint64_t>(kSummedBlock, r->length - from));
                    if (from + length > present) break;  // cut short at the file's end
                    if (checksum(current.data() + from, length, p.fnv) !=
                        readLE64(r->sums(k) + b * 8))
                        return false;
                }
            }
            covered = end;
        }
    }
    return covered == size;
}

// Where a kill may have cut a copy of ours short in the table. A change
// writes the records through a mapping, the filled values first, then the
// other ranges, each in ascending order; a kill stops it between two values,
// or inside one that takes more than one store: the first range after the
// last one written whole, and only when no range after it holds a byte of
// ours. A value of 1, 2, 4 or 8 bytes is one store (see TableChange::apply)
// and never cut. Every other mix is another program's value.
class KillFrontier {
  public:
    KillFrontier(File& table, const Parsed& p, const Run* header, const Run* appended) {
        for (const std::uint8_t kind : {kFilled, kWritten})
            for (const Run& r : p.runs)
                if (r.file == 0 && r.kind == kind && &r != header &&
                    (!appended || r.offset < appended->offset))
                    m_order.push_back(&r);
        std::stable_sort(m_order.begin(), m_order.end(), [](const Run* a, const Run* b) {
            return a->kind != b->kind ? a->kind == kFilled : a->offset < b->offset;
        });
        // The last range written whole.
        std::size_t run = 0;
        std::uint32_t next = 0;
        bool any = false;
        for (std::size_t i = 0; i < m_order.size(); ++i) {
            const Run& r = *m_order[i];
            forEachRange(table, r, [&](std::uint8_t* current, std::uint32_t k) {
                if (std::memcmp(current, r.written(k), r.length) == 0 &&
                    std::memcmp(current, r.original(k), r.length) != 0) {
                    run = i;
                    next = k + 1;
                    any = true;
                }
                return false;
            });
        }
        if (!any) next = 0;
        if (any && next == m_order[run]->count) {
            ++run;
            next = 0;
        }
        if (run >= m_order.size()) return;
        const std::uint32_t length = m_order[run]->length;
        if (length == 1 || length == 2 || length == 4 || length == 8) return;
        // Nothing of ours after it: the change stopped there.
        for (std::size_t i = run; i < m_order.size(); ++i) {
            const Run& r = *m_order[i];
            bool ours = false;
            forEachRange(table, r, [&](std::uint8_t* current, std::uint32_t k) {
                if (i == run && k <= next) return false;
                for (std::uint32_t b = 0; b < r.length && !ours; ++b)
                    ours = current[b] == r.written(k)[b] && current[b] != r.original(k)[b];
                return false;
            });
            if (ours) return;
        }
        m_run = m_order[run];
        m_range = next;
    }
    // Whether range k of `run` may be a copy of ours cut short.
    bool mayBeCut(const Run& run, std::uint32_t k) const { return &run == m_run && k == m_range; }

  private:
    std::vector<const Run*> m_order;
    const Run* m_run = nullptr;
    std::uint32_t m_range = 0;
};

// The table's part of a rollback: the records and, for a change that
// appended, the header and the length when nobody appended after it, or
// else deletion marks on its own records. The records are put back first
// and synced, then the length: a power cut in between leaves a table the
// host can read.
void restoreTable(File& table, const Parsed& p, const Pointers& keep = {}) {
    const Run* header = nullptr;
    const Run* appended = nullptr;
    for (const Run& r : p.runs) {
        if (r.file != 0) continue;
        if (r.kind == kWritten && r.offset == 0 && r.count == 1 &&
            r.length >= dbfLayout::kHeaderSize)
            header = &r;
        if (r.kind == kAppended) appended = &r;
    }
    const KillFrontier frontier(table, p, header, appended);
    const auto restore = [&](const Run& r) {
        RestoreRules rules;
        rules.keep = &keep;
        // The header is ours alone while the header lock is held (it is
        // put back only when nobody appended since), and the header writer
        // changes its bytes in several writes.
        rules.anyMix = &r == header;
        rules.mayBeCut = [&](std::uint32_t k) { return frontier.mayBeCut(r, k); };
        restoreRun(table, r, rules);
    };
    if (!appended) {
        for (const Run& r : p.runs)
            if (r.file == 0) restore(r);
        table.sync();
        return;
    }
    // Appended under the header lock: base records, then ours.
    const std::uint32_t base = readLE32(header->original(0) + dbfLayout::kRecordCount);
    const std::uint32_t counted = readLE32(header->written(0) + dbfLayout::kRecordCount);
    const std::uint32_t recordLength = readLE16(header->original(0) + dbfLayout::kRecordLength);
    std::uint8_t now[dbfLayout::kHeaderSize] = {};
    table.readSome(0, now, sizeof now);
    const std::uint32_t count = readLE32(now + dbfLayout::kRecordCount);
    const bool alone = (count == base || count == counted) && tailIsOurs(table, p, 0);
    for (const Run& r : p.runs) {
        if (r.file != 0 || r.appends()) continue;
        // Others appended after ours: the header and our records are theirs too now.
        if (!alone && (&r == header || r.offset >= appended->offset)) continue;
        restore(r);
    }
    table.sync();
    if (alone) {
        if (table.size() > p.targets[0].originalSize) {
            table.truncate(p.targets[0].originalSize);
            table.sync();
        }
        return;
    }
    if (recordLength == 0) return;
    Bytes record(recordLength);
    for (std::uint32_t r = 0; r < counted - std::min(counted, base); ++r) {
        const std::uint64_t at = appended->offset + std::uint64_t{r} * recordLength;
        if (at + recordLength > appended->end() ||
            table.readSome(at, record.data(), record.size()) != record.size() ||
            std::memcmp(record.data(), appended->written(0) + (at - appended->offset),
                        recordLength) != 0)
            continue;
        table.writeExact(at + dbfLayout::kDeletionFlag, &dbfLayout::kDeleted, 1);
    }
    table.sync();
}

// The index's part: its pages and length, only when nobody changed it
// since; returns whether it was put back. Its change counter never goes
// back: where anything is put back it counts on from what the file holds,
// so that whoever cached the index at any count drops what it cached. The
// pointers go back and are synced before the file is cut to its old length,
// so that no state a power cut leaves has a root past the file's end.
bool restoreIndex(File& index, const Parsed& p, std::uint8_t file) {
    for (const Run& r : p.runs)
        if (r.file == file && !r.appends() && !runUntouched(index, r)) return false;
    if (!tailIsOurs(index, p, file)) return false;
    std::uint8_t counter[4] = {};
    if (index.readSome(cdx::kChangeCounter, counter, sizeof counter) != sizeof counter)
        return false;
    Overlay next{cdx::kChangeCounter, Bytes(4)};
    writeBE32(next.bytes.data(), readBE32(counter) + 1);
    RestoreRules rules;
    rules.overlay = &next;
    bool restored = false, counted = false;
    for (const Run& r : p.runs) {
        if (r.file != file || r.appends()) continue;
        const bool put = restoreRun(index, r, rules);
        restored = put || restored;
        counted = counted || (put && r.offset <= cdx::kChangeCounter &&
                              r.end() >= cdx::kChangeCounter + sizeof counter);
    }
    if (restored && !counted) index.writeExact(next.offset, next.bytes.data(), next.bytes.size());
    index.sync();
    if (index.size() > p.targets[file].originalSize) {
        index.truncate(p.targets[file].originalSize);
        index.sync();
    }
    return true;
}

// The memos the change appended that the host has written over since (it
// reused their blocks for a record of ours that it changed): the pointers to
// them, as a record stores them (4 bytes, or 10 digits in FoxPro 2).
Pointers memosTakenOver(File& memo, const Parsed& p, std::uint8_t file) {
    Pointers pointers;
    std::uint8_t head[memoLayout::kBlockHeaderSize] = {};
    if (memo.readSome(0, head, sizeof head) != sizeof head) return pointers;
    const std::uint32_t blockSize = readBE16(head + memoLayout::kFoxProBlockSize);
    if (blockSize == 0) return pointers;
    Bytes current;
    for (const Run& r : p.runs) {
        if (r.file != file || r.kind != kAppended || r.offset % blockSize != 0) continue;
        current.resize(r.length);
        current.resize(memo.readSome(r.offset, current.data(), current.size()));
        // Missing at the end is a write cut short: no record points there yet.
        if (std::memcmp(current.data(), r.written(0), current.size()) == 0) continue;
        // As a Visual FoxPro and as a FoxPro 2 memo field points to it.
        const auto block = static_cast<std::uint32_t>(r.offset / blockSize);
        for (const std::uint16_t length : {std::uint16_t{4}, std::uint16_t{10}}) {
            Field field;
            field.type = FieldType::Memo;
            field.length = length;
            Bytes pointer(length);
            FieldCodec::writeMemoBlock(field, block, pointer.data());
            pointers.push_back(std::move(pointer));
        }
    }
    return pointers;
}

// The memo file's part: each range still holding our bytes goes back, and
// what the change appended is cut off again unless someone appended after
// it. Blocks the host wrote or appended since stay as they are; blocks of
// ours that remain are unused space, as FoxPro leaves replaced memos. Each
// range was one write of ours: only a power cut tears it, at sectors.
void restoreMemo(File& memo, const Parsed& p, std::uint8_t file) {
    // Memos of ours the host has rewritten in place stay used: the pointer
    // stays behind them.
    const bool takenOver = !memosTakenOver(memo, p, file).empty();
    for (const Run& r : p.runs) {
        if (r.file != file || r.appends()) continue;
        const bool pointer = r.offset == memoLayout::kFoxProNextFree && r.length == 4;
        if (pointer && takenOver) continue;
        restoreRun(memo, r);
    }
    memo.sync();
    if (tailIsOurs(memo, p, file) && memo.size() > p.targets[file].originalSize) {
        memo.truncate(p.targets[file].originalSize);
        memo.sync();
    }
}

// Puts back what a change wrote to a file beside the table.
void restoreBeside(File& file, const Parsed& p, std::uint8_t index) {
    if (kindOf(p.targets[index].name) == TargetKind::Memo)
        restoreMemo(file, p, index);
    else
        restoreIndex(file, p, index);
}

// For a journal that is not complete: the first range of the table that
// holds, wholly or in part, what the change writes there (so the change was
// under way), described; or empty. Bytes that are neither the original nor
// the change's are another program's write since, no sign of the change.
// Nor is what the host rewrites on every append without a lock of ours: the
// header (record count, date) and everything from the old end of the
// records on (the end mark, records appended since).
std::string firstDifference(File& table, const Parsed& p) {
    const Run* header = nullptr;
    for (const Run& r : p.runs)
        if (r.file == 0 && r.kind == kWritten && r.offset == 0 && r.count == 1 &&
            r.length >= dbfLayout::kHeaderSize)
            header = &r;
    std::uint64_t recordsEnd = UINT64_MAX;
    if (header) {
        const std::uint8_t* head = header->original(0);
        recordsEnd = readLE16(head + dbfLayout::kHeaderLength) +
                     std::uint64_t{readLE32(head + dbfLayout::kRecordCount)} *
                         readLE16(head + dbfLayout::kRecordLength);
    }
    for (const Run& r : p.runs) {
        if (r.file != 0 || r.appends() || &r == header) continue;
        std::string found;
        forEachRange(table, r, [&](std::uint8_t* current, std::uint32_t k) {
            if (r.at(k) + r.length > recordsEnd) return false;
            const std::uint8_t* original = r.original(k);
            const std::uint8_t* written = r.written(k);
            bool ours = false;
            for (std::uint32_t i = 0; i < r.length && !ours; ++i)
                ours = current[i] != original[i] && current[i] == written[i];
            if (found.empty() && ours)
                found = "an Byte " + std::to_string(r.at(k)) + " steht " +
                        toHex(current, std::min<std::size_t>(r.length, 16)) + " statt " +
                        toHex(original, std::min<std::size_t>(r.length, 16));
            return false;
        });
        if (!found.empty()) return found;
    }
    return {};
}

// Overwrites the journal's mark and syncs: from then on it holds nothing to
// play back, wherever it stays (a deletion a file server defers, or one
// refused while a scanner holds the file open). This is the commit.
void invalidate(File& journal) {
    const std::uint8_t none[kMarkSize] = {};
    journal.writeExact(0, none, sizeof none);
    journal.sync();
}

// Removes the name of a journal that holds nothing to play back; where that
// fails the journal is harmless and the next writer removes it.
void removeSpent(const std::filesystem::path& path) {
    if (removeName(path).empty()) {
        try {
            syncDirectory(folderOf(path));
        } catch (const DbfError&) {
        }
    }
}

// Whether the regular file at `path` holds no journal's mark: emptied, cut
// before its head was written, or committed and left where it could not be
// removed. Nothing in it is played back.
bool holdsNoMark(const std::filesystem::path& path) {
    const File file(path, File::Mode::ReadOnly);
    std::uint8_t mark[kMarkSize] = {};
    const std::size_t read = file.readSome(0, mark, sizeof mark);
    return markOf(mark, read) == Mark::None;
}

}  // namespace

void Journal::Ranges::startRun(std::uint8_t file, std::uint8_t kind, std::uint64_t offset,
                               std::uint32_t length, std::uint32_t stride, std::uint32_t count) {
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
    m_body.insert(m_body.end(), original, original + length);
    m_body.insert(m_body.end(), written, written + length);
}

void Journal::Ranges::addFill(std::uint8_t file, std::uint64_t offset, std::uint32_t stride,
                              std::uint32_t count, const std::uint8_t* originals,
                              const Bytes& value) {
    startRun(file, kFilled, offset, static_cast<std::uint32_t>(value.size()), stride, count);
    m_runOpen = false;
    m_body.insert(m_body.end(), value.begin(), value.end());
    m_body.insert(m_body.end(), originals, originals + std::size_t{count} * value.size());
}

void Journal::Ranges::addAppendedPages(std::uint8_t file, std::uint64_t offset,
                                       const std::uint8_t* written, std::size_t length) {
    startRun(file, kAppendedPages, offset, static_cast<std::uint32_t>(length), 0, 1);
    m_runOpen = false;
    for (std::size_t at = 0; at < length; at += kSummedBlock)
        append64(m_body, checksum(written + at, std::min<std::size_t>(kSummedBlock, length - at)));
}

void Journal::Ranges::addAppended(std::uint8_t file, std::uint64_t offset,
                                  const std::uint8_t* written, std::size_t length) {
    startRun(file, kAppended, offset, static_cast<std::uint32_t>(length), 0, 1);
    m_runOpen = false;
    m_body.insert(m_body.end(), written, written + length);
}

Journal::Journal(const std::filesystem::path& path, File& table, const std::vector<Target>& targets,
                 const std::vector<std::uint32_t>& tags, const Ranges& ranges)
    : m_path(path), m_table(&table) {
    const std::string tableName = pathText(table.path().filename());
    bool locked = false;
    for (int i = 0; i < kLockTries && !(locked = table.tryLock(kJournalLockByte, 1)); ++i)
        std::this_thread::sleep_for(kLockPause);
    if (!locked) {
        m_table = nullptr;
        throw LockError("Die Tabelle „" + tableName +
                        "“ wird gerade von einem anderen Vorgang geändert. Bitte später noch "
                        "einmal versuchen.");
    }
    try {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(path, ec);
        if (std::filesystem::is_symlink(status))
            throw DbfError("An der Stelle der Journaldatei „" + pathText(path) +
                           "“ liegt ein symbolischer Verweis; die Tabelle „" + tableName +
                           "“ wird nicht geändert.");
        // Committed or rolled back where it could not be removed: nothing in it.
        if (std::filesystem::is_regular_file(status) && holdsNoMark(path)) {
            if (const std::string why = removeName(path); !why.empty())
                throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" +
                               tableName + "“ kann nicht entfernt werden (" + why +
                               "). Die Tabelle braucht Schreibrecht in ihrem Verzeichnis.");
        } else if (std::filesystem::exists(status))
            throw DbfError("Neben der Tabelle „" + tableName + "“ liegt die Journaldatei „" +
                           pathText(path) +
                           "“ einer unterbrochenen Änderung. Bitte die Tabelle neu öffnen, "
                           "damit sie zurückgenommen wird.");
        m_file = File(path, File::Mode::CreateNew);
        Bytes head(kMagic, kMagic + kMarkSize);
        append32(head, static_cast<std::uint32_t>(targets.size()));
        for (const auto& t : targets) {
            append64(head, t.originalSize);
            append64(head, t.changedSize);
            head.resize(head.size() + 2);
            writeLE16(head.data() + head.size() - 2, static_cast<std::uint16_t>(t.name.size()));
            head.insert(head.end(), t.name.begin(), t.name.end());
        }
        append32(head, static_cast<std::uint32_t>(tags.size()));
        for (std::uint32_t t : tags) append32(head, t);
        append32(head, ranges.count());
        // Head, body and checksum: the body, often megabytes, is not copied.
        // The head goes last, so that a crash in between leaves no mark, and a
        // journal with its mark but not its whole head is damage.
        const Bytes& body = ranges.body();
        Checksum sum;
        sum.add(head.data(), head.size());
        sum.add(body.data(), body.size());
        Bytes tail;
        append64(tail, sum.value());
        m_file.writeExact(head.size(), body.data(), body.size());
        m_file.writeExact(head.size() + body.size(), tail.data(), tail.size());
        m_file.writeExact(0, head.data(), head.size());
        m_file.sync();
        syncDirectory(folderOf(path));
    } catch (...) {
        if (m_file.isOpen()) {
            // Created by us and not yet complete: no byte of the table was touched.
            std::error_code ec;
            if (m_file.isAt(path)) std::filesystem::remove(path, ec);
        }
        table.unlock(kJournalLockByte, 1);
        m_table = nullptr;
        throw;
    }
}

void Journal::commit() {
    invalidate(m_file);
    m_file = File();
    removeSpent(m_path);
}

void Journal::rollBack(const std::vector<File*>& files) {
    Bytes data(m_file.size());
    m_file.readExact(0, data.data(), data.size());
    const Parsed parsed = parse(data);
    if (parsed.complete && parsed.targets.size() == files.size()) {
        restoreTable(*files[0], parsed);
        files[0]->sync();
        for (std::size_t i = 1; i < files.size(); ++i) {
            if (!files[i]) continue;
            restoreBeside(*files[i], parsed, static_cast<std::uint8_t>(i));
            files[i]->sync();
        }
    }
    commit();
}

Journal::~Journal() {
    if (m_table && m_table->isOpen()) m_table->unlock(kJournalLockByte, 1);
}

void Journal::seal(Bytes& journal) {
    const Mark mark = markOf(journal.data(), journal.size());
    if (mark == Mark::None || journal.size() < kMarkSize + 8) return;
    writeLE64(journal.data() + journal.size() - 8,
              checksum(journal.data(), journal.size() - 8, mark == Mark::Fnv));
}

std::filesystem::path Journal::pathFor(const std::filesystem::path& table) {
    auto path = table;
    path += "-journal";
    return path;
}

bool Journal::isComplete(const Bytes& journal) {
    const Parsed parsed = parse(journal);
    return parsed.complete;
}

Journal::Recovery::~Recovery() {
    m_locks.release();
    if (m_table && m_table->isOpen()) m_table->unlock(kJournalLockByte, 1);
}

void Journal::Recovery::finish() {
    if (m_finished) return;
    if (m_index.isOpen()) m_index.sync();
    if (m_lockedOut) throw LockError(*m_lockedOut);
    if (m_memo.isOpen()) m_memo.sync();
    m_table->sync();
    // Its mark overwritten, a journal can never be played back over what
    // others write later, wherever it stays; only a file of its own, whose
    // bytes no other name shares, is written.
    std::string why;
    try {
        if (m_journal.writable() && m_journal.linkCount() == 1 && m_journal.isAt(m_path)) {
            invalidate(m_journal);
            m_journal.close();
            removeSpent(m_path);
            m_finished = true;
            return;
        }
    } catch (const DbfError& e) {
        why = e.what();
    }
    if (why = removeName(m_path); !why.empty())
        throw DbfError("Eine unterbrochene Änderung an der Tabelle „" +
                       pathText(m_table->path().filename()) +
                       "“ wurde zurückgenommen, aber ihre Journaldatei „" + pathText(m_path) +
                       "“ kann nicht entfernt werden (" + why +
                       "). Die Tabelle braucht Schreibrecht in ihrem Verzeichnis.");
    syncDirectory(folderOf(m_path));
    m_finished = true;
}

std::unique_ptr<Journal::Recovery> Journal::recover(const std::filesystem::path& path,
                                                    File& table) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!std::filesystem::exists(status)) return nullptr;
    const std::string tableName = pathText(table.path().filename());
    // Something else at the journal's name (a symbolic link, a directory, a
    // pipe) is never followed, nor taken for "no journal": the table beside
    // it may hold half a change.
    if (!std::filesystem::is_regular_file(status))
        throw DbfError("An der Stelle der Journaldatei „" + pathText(path) + "“ der Tabelle „" +
                       tableName +
                       "“ liegt keine gewöhnliche Datei, sondern ein symbolischer Verweis, ein "
                       "Verzeichnis oder ein anderer Eintrag. Die Tabelle kann eine unterbrochene "
                       "Änderung enthalten und wird nicht geöffnet; bitte prüfen und den Eintrag "
                       "entfernen.");
    const bool writable = table.writable();
    // The journal lock is held while a writer applies its change and while
    // another process rolls a hot journal back: either way the table holds
    // half a change, so this waits until the journal is gone, as a writer
    // waits for the lock. The journal is not held open meanwhile: on
    // Windows its name would outlive the writer's removal.
    for (int i = 0;; ++i) {
        if (writable ? table.tryLock(kJournalLockByte, 1)
                     : table.tryLockShared(kJournalLockByte, 1))
            break;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            return nullptr;  // committed and removed: not hot
        if (i == kReaderTries)
            throw LockError("Die Tabelle „" + tableName +
                            "“ wird gerade von einem anderen Vorgang geändert oder nach einer "
                            "unterbrochenen Änderung wiederhergestellt. Bitte später noch "
                            "einmal versuchen.");
        std::this_thread::sleep_for(kReaderPause);
    }
    std::unique_ptr<Recovery> recovery(new Recovery());
    recovery->m_table = &table;
    recovery->m_path = path;
    try {
        recovery->m_journal =
            File(path, writable ? File::Mode::ReadWriteNoFollow : File::Mode::ReadOnly);
    } catch (const DbfError&) {
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return nullptr;
        throw;
    }
    File& journal = recovery->m_journal;
    // Committed and removed (or replaced) between looking and locking: not hot.
    if (!journal.isAt(path)) return nullptr;
    // A journal shares its bytes with no other name: emptying or writing it
    // must never reach a file elsewhere.
    if (journal.linkCount() != 1)
        throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                       "“ hat weitere Namen (harte Verweise) und wird weder angewendet noch "
                       "geleert. Die Tabelle wird nicht geöffnet; bitte prüfen und die "
                       "Journaldatei entfernen.");
    Bytes data(journal.size());
    journal.readExact(0, data.data(), data.size());
    if (markOf(data.data(), data.size()) == Mark::None) {
        // Committed, rolled back or cut before its head: nothing to play back.
        if (writable) removeSpent(path);
        return nullptr;
    }
    if (!writable)
        throw DbfError("Die Tabelle „" + pathText(table.path()) +
                       "“ wurde bei einer Änderung unterbrochen und muss erst mit Schreibrecht "
                       "geöffnet werden, damit die Änderung zurückgenommen wird.");
    const Parsed parsed = parse(data);
    if (!parsed.complete) {
        if (parsed.headCut)
            throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                           "“ ist beschädigt: ihr Kopf ist unvollständig, sie sagt nicht, was "
                           "geändert wurde. Es wird nichts zurückgenommen; bitte die Tabelle "
                           "prüfen und die Journaldatei erst danach entfernen.");
        // Cut short before the change touched anything, unless the table
        // says otherwise: then nobody can tell what happened.
        const std::string found = firstDifference(table, parsed);
        if (!found.empty())
            throw DbfError(
                "Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                "“ ist unvollständig oder beschädigt, und die Tabelle weicht schon mit Bytes "
                "dieser Änderung von den darin gesicherten Originalen ab (" +
                found +
                "). Es wird nichts zurückgenommen; bitte die Tabelle prüfen und die "
                "Journaldatei erst danach entfernen.");
        recovery->finish();
        return nullptr;
    }
    // The files beside the table, in the journal's order; one that is gone
    // keeps its place, unopened.
    std::vector<std::uint64_t> sizes{table.size()};
    std::vector<File*> beside(parsed.targets.size(), nullptr);
    for (std::size_t i = 1; i < parsed.targets.size(); ++i) {
        const auto& name = parsed.targets[i].name;
        File& file = kindOf(name) == TargetKind::Memo ? recovery->m_memo : recovery->m_index;
        const auto besidePath = folderOf(path) / name;
        if (kindOf(name) != TargetKind::Unknown && !file.isOpen() &&
            name.find_first_of("/\\") == std::string::npos &&
            std::filesystem::is_regular_file(std::filesystem::symlink_status(besidePath, ec))) {
            file = File(besidePath, File::Mode::ReadWriteNoFollow);
            beside[i] = &file;
        }
        sizes.push_back(beside[i] ? file.size() : parsed.targets[i].originalSize);
    }
    if (const std::string why = refusal(parsed, tableName); !why.empty())
        throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                       "“ ist ungültig (" + why + ") und wird nicht angewendet.");

    // Recovery writes as a writer of the whole table does: under its locks.
    std::uint8_t head[dbfLayout::kHeaderSize] = {};
    table.readSome(0, head, sizeof head);
    const std::uint64_t headerLength = readLE16(head + dbfLayout::kHeaderLength);
    const std::uint64_t recordLength =
        std::max<std::uint16_t>(1, readLE16(head + dbfLayout::kRecordLength));
    const std::uint64_t size = std::max(table.size(), parsed.targets[0].changedSize);
    const std::uint64_t inFile = size > headerLength ? (size - headerLength) / recordLength + 1 : 0;
    const std::uint64_t records = std::min<std::uint64_t>(
        FoxProLock::kHeaderByte - 1,
        std::max<std::uint64_t>(readLE32(head + dbfLayout::kRecordCount), inFile));
    const std::string stem = pathText(table.path().stem());
    try {
        recovery->m_locks.lock(table, FoxProLock::table(static_cast<std::uint32_t>(records)),
                               "Die Tabelle „" + stem + "“");
    } catch (const LockError& e) {
        // A user of the host holds a record: nothing is rolled back now. The
        // tags the change rebuilt may disagree with the table meanwhile (a
        // crash after the table was written, before the tags were switched):
        // they are brought in line with the table as it stands, under the
        // header and the index lock (no append of the host's half done), and
        // the journal stays for the next open.
        if (!recovery->m_index.isOpen() || parsed.tags.empty()) throw;
        recovery->m_locks.lock(table, FoxProLock::header(), "Die Tabelle „" + stem + "“");
        recovery->m_locks.lock(recovery->m_index, FoxProLock::index(),
                               "Der Index der Tabelle „" + stem + "“");
        recovery->m_lockedOut = std::string(e.what()) +
                                " Eine unterbrochene Änderung der Tabelle wird zurückgenommen, "
                                "sobald niemand mehr einen Datensatz sperrt.";
        recovery->m_tags = parsed.tags;
        return recovery;
    }
    if (recovery->m_index.isOpen())
        recovery->m_locks.lock(recovery->m_index, FoxProLock::index(),
                               "Der Index der Tabelle „" + stem + "“");
    if (recovery->m_memo.isOpen())
        recovery->m_locks.lock(recovery->m_memo, FoxProLock::memo(),
                               "Die Memodatei der Tabelle „" + stem + "“");
    // A change only appends. A file shorter now than before the change was
    // rewritten by the host since (PACK, ZAP, REINDEX): its records or pages
    // have moved, nothing of the journal applies to it any more, and it is
    // left as the host wrote it; the tags are brought in line with the table.
    const auto rewritten = [&](std::size_t i) { return sizes[i] < parsed.targets[i].originalSize; };
    // A record whose memo the host rewrote in blocks the change appended
    // keeps its pointer to them.
    Pointers keep;
    for (std::size_t i = 1; i < beside.size(); ++i)
        if (beside[i] && !rewritten(i) && kindOf(parsed.targets[i].name) == TargetKind::Memo)
            keep = memosTakenOver(*beside[i], parsed, static_cast<std::uint8_t>(i));
    if (!rewritten(0)) restoreTable(table, parsed, keep);
    for (std::size_t i = 1; i < beside.size(); ++i)
        if (beside[i] && !rewritten(i))
            restoreBeside(*beside[i], parsed, static_cast<std::uint8_t>(i));
    recovery->m_tags = parsed.tags;
    return recovery;
}

}  // namespace kimset::dbf
