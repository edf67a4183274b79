#pragma once
#include <string>
#include <vector>

#include "dbf/table/Value.h"

namespace kimset::maintenance {

// Takes the rows of a statement as they are read, so that printing a million
// rows needs no more memory than printing one.
class RowReceiver {
  public:
    virtual ~RowReceiver() = default;
    // Once, before the first row.
    virtual void columns(const std::vector<std::string>& names) = 0;
    virtual void row(const std::vector<dbf::Value>& values) = 0;
    // Once, after the last row.
    virtual void end() {}
};

}  // namespace kimset::maintenance
