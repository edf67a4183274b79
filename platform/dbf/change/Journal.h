#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/lock/LockSet.h"
#include "platform/dbf/os/File.h"

namespace kimset::dbf {

// A rollback journal beside a table, after SQLite's: before a change touches
// the table (and its index file), the original bytes of every range it will
// write, and what it will write there, are written here and synced. A journal
// left behind by a crash or a kill is "hot": the next open puts the original
// bytes back, so a change is applied wholly or not at all, to the table and
// its index together.
//
// The host program knows nothing of the journal and may have written since
// the crash, so recovery undoes only what this change wrote: a range is
// restored only where it still holds what the change wrote there, or a mix
// with what was there before that a crash can leave (in the range after the
// last one written whole, or in whole sectors); the file length and the
// record count are journaled only by a change that appends (under the header lock)
// and put back only when nobody appended after it, otherwise the change's
// own records are marked deleted; index pages are put back only when nobody
// changed the index file since, otherwise the tags the change rebuilt are
// rebuilt again from the table.
//
// One journal at a time: a writer holds the journal lock, a byte of the table
// file above Visual FoxPro's lock bytes (as SQLite's reserved lock), from
// before it creates the journal (never over an existing name, never through
// a symbolic link) until it has removed it. A journal is hot only when its
// lock can be taken and it is still the file at its name.
//
// Layout: magic "KSJOURN4"; u32 file count, per file u64 original size, u64
// size after the change, u16 name length and the file name (in the journal's
// folder; file 0 is the table); u32 tag count and the header offsets of the
// index tags the change rebuilt; u32 run count, per run u8 file, u8 kind, u64
// offset, u32 length, u32 stride, u32 count and its data: for the ranges
// offset, offset + stride, ... (count of them, length bytes each), per range
// the original and the written bytes (kind "written"), or the one value
// written into all of them and then the originals (kind "filled"), or only
// the written bytes where the file did not reach before (kind "appended"),
// or for pages appended to the index file a u64 holding the CRC-32 of each
// 512-byte page (kind "appended pages"); last a u64 holding the CRC-32
// (zlib's) of all that precedes it. The head (up to the run count) is written
// after the rest: a journal with its magic but not its whole head is damage.
// Journals of the previous format, "KSJOURN3", are read as well: the same
// layout with FNV-1a in place of the CRC-32.
// Those of a later format ("KSJOURN5" and on) are left alone, and the table
// is not opened: only the version that wrote one can play it back.
//
// A change commits by overwriting the magic and syncing; the journal is
// removed after that. One that cannot be removed (a deletion a file server
// defers, a scanner holding the file) holds no magic and plays nothing back;
// the next writer removes it.
class Journal {
  public:
    struct Target {
        std::string name;  // file name beside the journal
        std::uint64_t originalSize;
        std::uint64_t changedSize;  // after the change; appends grow a file, nothing shrinks it
    };

    // What a change will write, with the original bytes, gathered into the
    // journal's body as they are added.
    class Ranges {
      public:
        void reserve(std::size_t bytes) { m_body.reserve(bytes); }
        // `length` bytes at `offset`: what is there now and what will be written.
        void add(std::uint8_t file, std::uint64_t offset, const std::uint8_t* original,
                 const std::uint8_t* written, std::size_t length);
        // One value written at offset, offset + stride, ... (`count` times);
        // `originals` holds count × value.size() bytes.
        void addFill(std::uint8_t file, std::uint64_t offset, std::uint32_t stride,
                     std::uint32_t count, const std::uint8_t* originals, const Bytes& value);
        // Bytes written at `offset` that reach beyond the file's original end.
        void addAppended(std::uint8_t file, std::uint64_t offset, const std::uint8_t* written,
                         std::size_t length);
        // The same for pages appended to an index file, held as a checksum
        // per page: enough to tell they are still ours, and the index file
        // needs nothing more to be put back.
        void addAppendedPages(std::uint8_t file, std::uint64_t offset, const std::uint8_t* written,
                              std::size_t length);
        const Bytes& body() const { return m_body; }
        std::uint32_t count() const { return m_count; }

      private:
        void startRun(std::uint8_t file, std::uint8_t kind, std::uint64_t offset,
                      std::uint32_t length, std::uint32_t stride, std::uint32_t count);
        Bytes m_body;
        std::uint32_t m_count = 0;
        std::size_t m_run = 0;   // where the last written run's entry starts in m_body
        bool m_runOpen = false;  // whether the last run may be extended
        std::uint8_t m_runFile = 0;
        std::uint64_t m_runOffset = 0, m_runStride = 0;
        std::uint32_t m_runLength = 0, m_runCount = 0;
    };

    // Where the journal of the table at `table` lies: beside it, named after it.
    static std::filesystem::path pathFor(const std::filesystem::path& table);

    // Takes the journal lock of `table` (waiting briefly for another writer,
    // as Visual FoxPro retries a lock), creates the journal at `path`, writes
    // and syncs it. The lock is held until the journal is removed. `tags`
    // are the header offsets of the index tags the change rebuilds.
    Journal(const std::filesystem::path& path, File& table, const std::vector<Target>& targets,
            const std::vector<std::uint32_t>& tags, const Ranges& ranges);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    // Overwrites the journal's magic and syncs: the change is committed.
    // Then removes the journal, where it may.
    void commit();
    // Puts the original bytes back now (the change failed while being
    // applied, its locks still held); `files` in the order of the targets.
    void rollBack(const std::vector<File*>& files);
    // Releases the journal lock; a journal that was neither committed nor
    // rolled back stays, and the next open of the table rolls it back.
    ~Journal();

    // A hot journal whose originals are back in the files; the index tags it
    // names are still to be checked against the table before finish().
    class Recovery {
      public:
        ~Recovery();
        // The index file, open and locked, when the change wrote one.
        File* indexFile() { return m_index.isOpen() ? &m_index : nullptr; }
        // Header offsets of the index tags the change rebuilt.
        const std::vector<std::uint32_t>& tags() const { return m_tags; }

        // Overwrites the journal's magic and removes it; an error only if
        // neither could be done (a journal left hot would be played back
        // later, over what others wrote since). Where a user of the host
        // held a record, nothing was put back and only the tags were to be
        // brought in line with the table: the journal stays, and the
        // LockError is thrown.
        void finish();

      private:
        friend class Journal;
        Recovery() = default;
        std::filesystem::path m_path;
        File* m_table = nullptr;
        File m_journal;
        File m_index;
        File m_memo;
        LockSet m_locks;  // the table's and the index's FoxPro locks
        std::vector<std::uint32_t> m_tags;
        std::optional<std::string> m_lockedOut;  // the lock error, when the table was held
        bool m_finished = false;
    };

    // Rolls back a hot journal left at `path`, if there is one; `table` is
    // file 0, the index is opened by name. Returns null when there is none.
    // A journal whose lock another process holds (a change being applied,
    // or a rollback) is waited for a while, then refused with LockError.
    static std::unique_ptr<Recovery> recover(const std::filesystem::path& path, File& table);
    // Whether `journal` holds a complete journal whose runs are well-formed:
    // what recover() needs before it writes anything back. Reads only.
    static bool isComplete(const Bytes& journal);
    // Sets the checksum at the end of `journal` to what its other bytes give,
    // if its head can be read: lets the fuzz target reach the runs with
    // arbitrary bytes, which would otherwise almost never pass the checksum.
    static void seal(Bytes& journal);

  private:
    File m_file;
    std::filesystem::path m_path;
    File* m_table;
};

}  // namespace kimset::dbf
