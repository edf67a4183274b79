#include "platform/dbf/change/JournalRestore.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/memo/MemoHeader.h"
#include "platform/dbf/memo/MemoLayout.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/table/Field.h"
#include "platform/dbf/table/FieldCodec.h"
#include "platform/dbf/table/TableHeader.h"

namespace kimset::dbf::journal {

namespace {

// A restore reads and writes a run in blocks of about this many bytes.
constexpr std::uint64_t kBlockBytes = 1 << 20;
// A disk writes sectors of at least this size whole, even when power fails.
constexpr std::uint64_t kSectorBytes = 512;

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

}  // namespace

// The table's part of a rollback: the records and, for a change that
// appended, the header and the length when nobody appended after it, or
// else deletion marks on its own records. The records are put back first
// and synced, then the length: a power cut in between leaves a table the
// host can read.
void restoreTable(File& table, const Parsed& p, const Pointers& keep) {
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
    const TableHeader before = TableHeader::decode(header->original(0));
    const std::uint32_t base = before.recordCount;
    const std::uint32_t counted = TableHeader::decode(header->written(0)).recordCount;
    const std::uint32_t recordLength = before.recordLength;
    std::uint8_t now[dbfLayout::kHeaderSize] = {};
    table.readSome(0, now, sizeof now);
    const std::uint32_t count = TableHeader::decode(now).recordCount;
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

// The memos the change appended that the host has written over since (it
// reused their blocks for a record of ours that it changed): the pointers to
// them, as a record stores them (4 bytes, or 10 digits in FoxPro 2).
Pointers memosTakenOver(File& memo, const Parsed& p, std::uint8_t file) {
    Pointers pointers;
    std::uint8_t head[memoLayout::kBlockHeaderSize] = {};
    if (memo.readSome(0, head, sizeof head) != sizeof head) return pointers;
    const MemoHeader header = MemoHeader::decode(head);
    if (header.storedBlockSize == 0) return pointers;  // no memo of a change's in it
    const std::uint32_t blockSize = header.blockSize();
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
        recordsEnd = TableHeader::decode(header->original(0)).recordsEnd();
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

}  // namespace kimset::dbf::journal
