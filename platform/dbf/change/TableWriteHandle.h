#pragma once
#include "platform/dbf/os/File.h"

namespace kimset::dbf {

class Table;

// A writer's own handle on a table's file, opened for writing when the
// writer first needs it (a Table only reads): that fails, naming the file,
// where the user may not write it, and where another file was put in the
// table's place since the table was read. The writer's locks are taken on
// it, so it outlives them.
class TableWriteHandle {
  public:
    explicit TableWriteHandle(const Table& table) : m_table(table) {}

    File& file();

  private:
    const Table& m_table;
    File m_file;
};

}  // namespace kimset::dbf
