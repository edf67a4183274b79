#pragma once
// The bytes of a rollback journal (see Journal.h for its layout): its mark,
// its checksum, its runs read back and checked. Nothing here touches a file,
// so the fuzz target feeds it whatever it likes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/change/Journal.h"
#include "platform/dbf/core/Bytes.h"

namespace kimset::dbf::journal {

constexpr std::size_t kMarkSize = 8;

enum RunKind : std::uint8_t { kWritten = 0, kFilled = 1, kAppended = 2, kAppendedPages = 3 };
// Pages appended to an index file are journaled as a checksum per page.
constexpr std::uint32_t kSummedBlock = cdx::kPageSize;
constexpr std::size_t kRunEntry = 1 + 1 + 8 + 4 + 4 + 4;
constexpr std::size_t kRunStride =
    1 + 1 + 8 + 4;  // in a run entry: after file, kind, offset, length
constexpr std::size_t kRunCount = kRunStride + 4;

// Tells a complete journal from one cut short or damaged, and an appended
// index page from one written over: zlib's CRC-32, kept in a 64-bit slot
// (the previous format's FNV-1a filled it). Fed in pieces, it gives what the
// pieces joined give.
class Checksum {
  public:
    explicit Checksum(bool fnv = false);
    void add(const std::uint8_t* data, std::size_t size);
    std::uint64_t value() const;

  private:
    void mix(std::uint64_t word);
    bool m_fnv;
    std::uint32_t m_crc = 0;
    std::uint64_t m_hash = 1469598103934665603ull;
    std::uint8_t m_word[8] = {};
    std::size_t m_pending = 0;
};

std::uint64_t checksum(const std::uint8_t* data, std::size_t size, bool fnv = false);

// Whether `data` starts with a journal's mark, and which checksum it uses;
// or the mark of a later format than this program reads ("KSJOURN" and a
// last byte above "4": "KSJOURN5" and on),
// which it must neither play back nor take for spent.
enum class Mark { None, Crc, Fnv, Newer };
Mark markOf(const std::uint8_t* data, std::size_t size);

// What a journaled file beside the table is, told by its name: the change
// writes at most the table, its index and its memo file.
enum class TargetKind { Index, Memo, Unknown };
TargetKind kindOf(const std::string& name);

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
Parsed parse(const Bytes& data);

// Why a complete journal must not be played back, or empty when it may.
std::string refusal(const Parsed& p, const std::string& tableName);

// The head of a journal: its mark, files, tags and the count of its runs.
Bytes head(const std::vector<Journal::Target>& targets, const std::vector<std::uint32_t>& tags,
           std::uint32_t runs);

}  // namespace kimset::dbf::journal
