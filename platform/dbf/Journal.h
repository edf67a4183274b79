#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "dbf/Bytes.h"
#include "dbf/File.h"

namespace kimset::dbf {

// A rollback journal beside a table, after SQLite's: before a change touches
// the table, the original bytes of every range it will write and the original
// file length are written here and synced. A journal left behind by a crash or
// a kill is "hot": the next open copies the bytes back and truncates the table,
// so a change is applied wholly or not at all.
//
// Layout: magic "KSJOURN1", u64 original size, u32 range count, then per range
// u64 offset, u32 length and the bytes, and last a u64 FNV-1a checksum of all
// that precedes it. A journal whose checksum does not match was never complete,
// so the table was not touched yet and the journal is simply removed.
class Journal {
public:
    struct Range {
        std::uint64_t offset;
        Bytes original;
    };

    // Writes and syncs the journal, and keeps it locked while the change is applied.
    Journal(const std::filesystem::path& path, std::uint64_t originalSize, const std::vector<Range>& ranges);
    // Removes the journal: the change is committed.
    void commit();
    // Copies the original bytes back now (the change failed while being applied).
    void rollBack(File& table);
    ~Journal();

    // Rolls back a hot journal left at `path`, if there is one.
    static void recover(const std::filesystem::path& path, File& table);

private:
    File m_file;
    std::filesystem::path m_path;
    bool m_done = false;
};

}  // namespace kimset::dbf
