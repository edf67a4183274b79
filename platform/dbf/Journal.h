#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dbf/Bytes.h"
#include "dbf/File.h"

namespace kimset::dbf {

// A rollback journal beside a table, after SQLite's: before a change touches
// the table (and its index file), the original bytes of every range it will
// write and the original file lengths are written here and synced. A journal
// left behind by a crash or a kill is "hot": the next open copies the bytes
// back and truncates the files, so a change is applied wholly or not at all,
// to the table and its index together.
//
// Layout: magic "KSJOURN2"; u32 file count, per file u64 original size, u16
// name length and the file name (in the journal's folder; file 0 is the
// table); u32 run count, per run u8 file, u64 offset, u32 length, u32 stride,
// u32 count and count × length bytes (the ranges offset, offset + stride, ...:
// the same field span in consecutive records makes one run); last a u64
// FNV-1a checksum of all that precedes it. A journal whose checksum does not
// match was never complete, so no file was touched yet and it is removed.
class Journal {
  public:
    struct Target {
        std::string name;  // file name beside the journal
        std::uint64_t originalSize;
    };

    // The original bytes of the ranges a change will write, gathered into the
    // journal's body as they are added.
    class Ranges {
      public:
        void reserve(std::size_t bytes) { m_body.reserve(bytes); }
        void add(std::uint8_t file, std::uint64_t offset, const std::uint8_t* original,
                 std::size_t length);
        const Bytes& body() const { return m_body; }
        std::uint32_t count() const { return m_count; }

      private:
        Bytes m_body;
        std::uint32_t m_count = 0;
        std::size_t m_run = 0;  // where the last run's entry starts in m_body
        std::uint8_t m_runFile = 0;
        std::uint64_t m_runOffset = 0, m_runStride = 0;
        std::uint32_t m_runLength = 0, m_runCount = 0;
    };

    // Writes and syncs the journal, and keeps it locked while the change is applied.
    Journal(const std::filesystem::path& path, const std::vector<Target>& targets,
            const Ranges& ranges);
    // Removes the journal: the change is committed.
    void commit();
    // Copies the original bytes back now (the change failed while being
    // applied); `files` in the order of the targets.
    void rollBack(const std::vector<File*>& files);
    ~Journal();

    // Rolls back a hot journal left at `path`, if there is one; `table` is
    // file 0, the others are opened by name.
    static void recover(const std::filesystem::path& path, File& table);
    // Whether `journal` holds a complete journal whose runs all lie inside
    // it: what recover() needs before it writes anything back. Reads only.
    static bool isComplete(const Bytes& journal);
    // Sets the checksum at the end of `journal` to what its other bytes give,
    // if its head can be read: lets the fuzz target reach the runs with
    // arbitrary bytes, which would otherwise almost never pass the checksum.
    static void seal(Bytes& journal);

  private:
    File m_file;
    std::filesystem::path m_path;
};

}  // namespace kimset::dbf
