#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/memo/MemoLayout.h"
#include "platform/dbf/os/File.h"

namespace kimset::dbf {

// Read access to a memo file: FoxPro .fpt (and a database container's .dct)
// or dBase .dbt.
class MemoFile {
  public:
    enum class Kind { FoxPro, DBase3, DBase4 };
    MemoFile(const std::filesystem::path& path, Kind kind);

    // The data of the memo starting at `block`; block 0 is the empty memo.
    Bytes read(std::uint32_t block) const;

  private:
    File m_file;
    Kind m_kind;
    std::uint32_t m_blockSize = memoLayout::kDBaseDefaultBlockSize;
};

}  // namespace kimset::dbf
