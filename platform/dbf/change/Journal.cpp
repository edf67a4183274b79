#include "dbf/change/Journal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "dbf/DbfError.h"
#include "dbf/bytes/ByteCursor.h"
#include "dbf/index/CdxLayout.h"
#include "dbf/os/FileSystem.h"
#include "dbf/os/PathText.h"
#include "dbf/table/FieldCodec.h"
#include "dbf/table/TableLayout.h"
#include "dbf/text/Text.h"

namespace kimset::dbf {

namespace {

constexpr char kMagic[8] = {'K', 'S', 'J', 'O', 'U', 'R', 'N', '3'};
// The journal lock: the byte above Visual FoxPro's header lock byte, which
// no FoxPro lock covers.
constexpr std::uint64_t kJournalLockByte = FoxProLock::kHeaderByte + 1;
// A second writer retries the journal lock this often, this far apart.
constexpr int kLockTries = 40;
constexpr auto kLockPause = std::chrono::milliseconds(50);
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

// FNV-1a over 64-bit words (the tail bytewise): only to tell a complete
// journal from one cut short or damaged, so speed matters more than spread.
// Fed in pieces, it gives what the pieces joined give.
class Checksum {
  public:
    void add(const std::uint8_t* data, std::size_t size) {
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
    std::uint64_t m_hash = 1469598103934665603ull;
    std::uint8_t m_word[8] = {};
    std::size_t m_pending = 0;
};

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
    Checksum sum;
    sum.add(data, size);
    return sum.value();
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
};

Parsed parse(const Bytes& data) {
    Parsed parsed;
    if (data.size() < sizeof kMagic || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
        return parsed;
    const bool summed =
        data.size() >= sizeof kMagic + 8 &&
        fnv1a(data.data(), data.size() - 8) == readLE64(data.data() + data.size() - 8);
    ByteCursor cursor(data.data(), summed ? data.size() - 8 : data.size());
    cursor.skip(sizeof kMagic);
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
std::string refusal(const Parsed& p, const std::string& tableName,
                    const std::vector<std::uint64_t>& sizes) {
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
        // A change only appends: the files were never longer than they are now.
        if (i < sizes.size() && t.originalSize > sizes[i])
            return "sie verlängert die Datei „" + t.name + "“ auf " +
                   std::to_string(t.originalSize) + " Bytes";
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

// How a range that holds a mix of the original and the written bytes is
// taken. A change writes its ranges one after the other, so a crash cuts
// short at most the one after the last range written whole; elsewhere only a
// power cut tears a range, and only at sector boundaries. Any other mix is
// another program's value whose bytes happen to match ours or the original
// ("103" over our "100" and the original "3").
struct Torn {
    bool exact = false;          // never torn: only exactly our bytes go back
    std::uint64_t frontier = 0;  // a mix may be ours cut short from here on
};

// Puts the originals of a written or filled run back where the file still
// holds what the change wrote, or a mix with the originals that `torn`
// takes for a write of ours cut short. Pointers in `keep` that the change
// wrote stay.
void restoreRun(File& file, const Run& run, const Pointers& keep = {}, Torn torn = {}) {
    forEachRange(file, run, [&](std::uint8_t* current, std::uint32_t k) {
        const std::uint8_t* original = run.original(k);
        const std::uint8_t* written = run.written(k);
        if (std::memcmp(current, original, run.length) == 0 ||
            !oursOrOriginal(current, original, written, run.length))
            return false;
        if (std::memcmp(current, written, run.length) != 0 &&
            (torn.exact || (run.at(k) < torn.frontier &&
                            !splitAtSectors(current, original, written, run.at(k), run.length))))
            return false;
        if (keep.empty())
            std::memcpy(current, original, run.length);
        else
            restoreKeeping(current, original, run.written(k), run.length, keep);
        return true;
    });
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
                    if (fnv1a(current.data() + from, length) != readLE64(r->sums(k) + b * 8))
                        return false;
                }
            }
            covered = end;
        }
    }
    return covered == size;
}

// The table's part of a rollback: the records and, for a change that
// appended, the header and the length when nobody appended after it, or
// else deletion marks on its own records.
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
    // The records are written in the order of their offsets (a fill before
    // the one-byte null flags it changes, which cannot tear), the header
    // last, in several small writes: it keeps taking a mix.
    Torn records;
    for (const Run& r : p.runs) {
        if (r.file != 0 || r.appends() || &r == header) continue;
        forEachRange(table, r, [&](std::uint8_t* current, std::uint32_t k) {
            if (std::memcmp(current, r.written(k), r.length) == 0 &&
                std::memcmp(current, r.original(k), r.length) != 0)
                records.frontier = std::max(records.frontier, r.at(k) + r.length);
            return false;
        });
    }
    const auto restore = [&](const Run& r) {
        restoreRun(table, r, keep, &r == header ? Torn{} : records);
    };
    if (!appended) {
        for (const Run& r : p.runs)
            if (r.file == 0) restore(r);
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
    if (alone) {
        if (table.size() > p.targets[0].originalSize) table.truncate(p.targets[0].originalSize);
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
}

// The index's part: its pages and length, only when nobody changed it since.
void restoreIndex(File& index, const Parsed& p, std::uint8_t file) {
    for (const Run& r : p.runs)
        if (r.file == file && !r.appends() && !runUntouched(index, r)) return;
    if (!tailIsOurs(index, p, file)) return;
    for (const Run& r : p.runs)
        if (r.file == file && !r.appends()) restoreRun(index, r);
    if (index.size() > p.targets[file].originalSize) index.truncate(p.targets[file].originalSize);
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
// ours that remain are unused space, as FoxPro leaves replaced memos.
void restoreMemo(File& memo, const Parsed& p, std::uint8_t file) {
    // Memos of ours the host has rewritten in place stay used: the pointer
    // stays behind them.
    const bool takenOver = !memosTakenOver(memo, p, file).empty();
    for (const Run& r : p.runs) {
        if (r.file != file || r.appends()) continue;
        // The next-free pointer is one 4-byte write in the first sector, never
        // cut short; the host moves it on in steps whose bytes may each match
        // ours or the original.
        const bool pointer = r.offset == memoLayout::kFoxProNextFree && r.length == 4;
        if (pointer && takenOver) continue;
        restoreRun(memo, r, {}, Torn{pointer, 0});
    }
    if (tailIsOurs(memo, p, file) && memo.size() > p.targets[file].originalSize)
        memo.truncate(p.targets[file].originalSize);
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

void removeJournal(const std::filesystem::path& path, const std::string& tableName) {
    if (const std::string why = removeName(path); !why.empty())
        throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                       "“ kann nicht entfernt werden (" + why +
                       "). Die Tabelle braucht Schreibrecht in ihrem Verzeichnis.");
    syncDirectory(folderOf(path));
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
        append64(m_body, fnv1a(written + at, std::min<std::size_t>(kSummedBlock, length - at)));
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
        const EntryKind kind = nameKind(path);
        if (kind == EntryKind::Link)
            throw DbfError("An der Stelle der Journaldatei „" + pathText(path) +
                           "“ liegt ein symbolischer Verweis; die Tabelle „" + tableName +
                           "“ wird nicht geändert.");
        // Left empty by a rollback that could not remove it: nothing in it.
        if (kind == EntryKind::File && fileSizeAt(path) == std::uint64_t{0})
            removeJournal(path, tableName);
        else if (kind != EntryKind::Missing)
            throw DbfError("Neben der Tabelle „" + tableName + "“ liegt die Journaldatei „" +
                           pathText(path) +
                           "“ einer unterbrochenen Änderung. Bitte die Tabelle neu öffnen, "
                           "damit sie zurückgenommen wird.");
        m_file = File(path, File::Mode::CreateNew);
        Bytes head(kMagic, kMagic + 8);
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
            if (m_file.isAt(path)) removeName(path);
        }
        table.unlock(kJournalLockByte, 1);
        m_table = nullptr;
        throw;
    }
}

void Journal::commit() {
    removeJournal(m_path, m_table ? pathText(m_table->path().filename()) : pathText(m_path));
    m_file = File();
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
    if (journal.size() < sizeof kMagic + 8) return;
    writeLE64(journal.data() + journal.size() - 8, fnv1a(journal.data(), journal.size() - 8));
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
    if (m_memo.isOpen()) m_memo.sync();
    m_table->sync();
    if (const std::string why = removeName(m_path); !why.empty()) {
        // Emptied, it can never be played back over what others write later;
        // only a file of its own, whose bytes no other name shares.
        try {
            if (m_journal.linkCount() == 1 && m_journal.isAt(m_path)) {
                m_journal.truncate(0);
                m_journal.sync();
            }
        } catch (const DbfError&) {
        }
        throw DbfError("Eine unterbrochene Änderung an der Tabelle „" +
                       pathText(m_table->path().filename()) +
                       "“ wurde zurückgenommen, aber ihre Journaldatei „" + pathText(m_path) +
                       "“ kann nicht entfernt werden (" + why +
                       "). Die Tabelle braucht Schreibrecht in ihrem Verzeichnis.");
    }
    syncDirectory(folderOf(m_path));
    m_finished = true;
}

std::unique_ptr<Journal::Recovery> Journal::recover(const std::filesystem::path& path,
                                                    File& table) {
    const EntryKind kind = nameKind(path);
    if (kind == EntryKind::Missing) return nullptr;
    const std::string tableName = pathText(table.path().filename());
    // Something else at the journal's name (a symbolic link, a directory, a
    // pipe) is never followed, nor taken for "no journal": the table beside
    // it may hold half a change.
    if (kind != EntryKind::File)
        throw DbfError("An der Stelle der Journaldatei „" + pathText(path) + "“ der Tabelle „" +
                       tableName +
                       "“ liegt keine gewöhnliche Datei, sondern ein symbolischer Verweis, ein "
                       "Verzeichnis oder ein anderer Eintrag. Die Tabelle kann eine unterbrochene "
                       "Änderung enthalten und wird nicht geöffnet; bitte prüfen und den Eintrag "
                       "entfernen.");
    const bool writable = table.writable();
    // Held by a live writer that is applying its change right now: not hot.
    if (!(writable ? table.tryLock(kJournalLockByte, 1) : table.tryLockShared(kJournalLockByte, 1)))
        return nullptr;
    std::unique_ptr<Recovery> recovery(new Recovery());
    recovery->m_table = &table;
    recovery->m_path = path;
    try {
        recovery->m_journal =
            File(path, writable ? File::Mode::ReadWriteNoFollow : File::Mode::ReadOnly);
    } catch (const DbfError&) {
        if (nameKind(path) == EntryKind::Missing) return nullptr;
        throw;
    }
    // Committed and removed (or replaced) between looking and locking: not hot.
    if (!recovery->m_journal.isAt(path)) return nullptr;
    File& journal = recovery->m_journal;
    // A journal shares its bytes with no other name: emptying or writing it
    // must never reach a file elsewhere.
    if (journal.linkCount() != 1)
        throw DbfError("Die Journaldatei „" + pathText(path) + "“ der Tabelle „" + tableName +
                       "“ hat weitere Namen (harte Verweise) und wird weder angewendet noch "
                       "geleert. Die Tabelle wird nicht geöffnet; bitte prüfen und die "
                       "Journaldatei entfernen.");
    Bytes data(journal.size());
    journal.readExact(0, data.data(), data.size());
    if (data.empty()) {
        removeName(path);  // emptied after a rollback; removed when we may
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
            nameKind(besidePath) == EntryKind::File) {
            file = File(besidePath, File::Mode::ReadWriteNoFollow);
            beside[i] = &file;
        }
        sizes.push_back(beside[i] ? file.size() : parsed.targets[i].originalSize);
    }
    if (const std::string why = refusal(parsed, tableName, sizes); !why.empty())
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
    recovery->m_locks.lock(table, FoxProLock::table(static_cast<std::uint32_t>(records)),
                           "Die Tabelle „" + pathText(table.path().stem()) + "“");
    if (recovery->m_index.isOpen())
        recovery->m_locks.lock(recovery->m_index, FoxProLock::index(),
                               "Der Index der Tabelle „" + pathText(table.path().stem()) + "“");
    if (recovery->m_memo.isOpen())
        recovery->m_locks.lock(recovery->m_memo, FoxProLock::memo(),
                               "Die Memodatei der Tabelle „" + pathText(table.path().stem()) + "“");
    // A record whose memo the host rewrote in blocks the change appended
    // keeps its pointer to them.
    Pointers keep;
    for (std::size_t i = 1; i < beside.size(); ++i)
        if (beside[i] && kindOf(parsed.targets[i].name) == TargetKind::Memo)
            keep = memosTakenOver(*beside[i], parsed, static_cast<std::uint8_t>(i));
    restoreTable(table, parsed, keep);
    for (std::size_t i = 1; i < beside.size(); ++i)
        if (beside[i]) restoreBeside(*beside[i], parsed, static_cast<std::uint8_t>(i));
    recovery->m_tags = parsed.tags;
    return recovery;
}

}  // namespace kimset::dbf
