#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

// Opens tables for use. A change interrupted by a crash leaves its journal
// beside the table; before anything reads the table, the opener rolls it back
// (the originals put back, the index tags the change rebuilt repaired where
// the host wrote since, the journal removed), as a pager plays back a hot
// journal before the tree above it reads a page. Table itself only reads.
//
// A journal whose writer (or another rollback) is still at work is waited
// for a while, never touched. A table opened for reading only is refused
// while a hot journal lies beside it: rolling back writes, and its bytes are
// half a change.
class TableOpener {
  public:
    static Table open(const std::filesystem::path& path, Table::Access access);
    // How many interrupted changes this process has rolled back so far, so
    // that a caller can tell its user the host may have seen mixed values.
    static std::uint64_t rollbacks();

  private:
    // Rolls back a hot journal beside the table at `path`, if there is one.
    static void recover(const std::filesystem::path& path, Table::Access access);
};

}  // namespace kimset::dbf
