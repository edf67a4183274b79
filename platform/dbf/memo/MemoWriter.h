#pragma once
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/lock/LockSet.h"
#include "platform/dbf/os/File.h"

namespace kimset::dbf {

// Places memos into a FoxPro memo file (.fpt, .dct) as FoxPro does: a new
// memo goes to a run of blocks at the next-free pointer, which moves on; a
// memo that fits the blocks of the one it replaces reuses them in place.
// Holds the memo file's lock from construction on, and only plans: the
// caller journals and writes the bytes writes() lists.
class MemoWriter {
  public:
    struct Write {
        std::uint64_t offset;
        Bytes bytes;
    };

    // Opens and locks the memo file; `table` names the table in messages.
    MemoWriter(const std::filesystem::path& path, const std::string& table);
    ~MemoWriter();
    MemoWriter(const MemoWriter&) = delete;
    MemoWriter& operator=(const MemoWriter&) = delete;

    // Places `data` for a field whose memo starts at `oldBlock` now (0: none)
    // and returns the block to point to (0 for empty data).
    std::uint32_t place(std::uint32_t oldBlock, const Bytes& data);
    // The planned writes, the moved next-free pointer last.
    std::vector<Write> writes() const;

    File& file() { return m_file; }
    std::uint64_t originalSize() const { return m_originalSize; }

  private:
    std::uint64_t blocksFor(std::uint64_t length) const;
    DbfError damaged(const std::string& what) const;

    File m_file;
    LockSet m_locks;  // declared after the file: released before it closes
    std::string m_table;
    std::uint64_t m_originalSize = 0;
    std::uint32_t m_blockSize = 0;
    std::uint32_t m_firstBlock = 0;
    std::uint32_t m_originalNextFree = 0;
    std::uint32_t m_nextFree = 0;
    std::set<std::uint32_t> m_reused;
    std::vector<Write> m_writes;
};

}  // namespace kimset::dbf
