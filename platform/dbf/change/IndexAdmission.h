#pragma once
#include <vector>

#include "platform/dbf/cdx/IndexTag.h"

namespace kimset::dbf {

class Table;
struct Field;

// Whether a change may touch what the index's tags read: the table's index
// is there and in a format the engine keeps, and every tag among `tags` is one
// whose expressions are evaluated exactly, in a collation whose weights are
// known. Throws, naming the tag, where not: then nothing is changed.
void admitIndexChange(const Table& table, const std::vector<IndexTag>& tags);

// The fields a change writes, each admitted once: the tags that read it.
class AdmittedFields {
  public:
    void admit(const Table& table, const Field& field);
    bool changed(std::size_t descriptorIndex) const {
        return descriptorIndex < m_changed.size() && m_changed[descriptorIndex];
    }
    std::size_t size() const { return m_changed.size(); }
    void clear() { m_changed.clear(); }

  private:
    std::vector<bool> m_changed;  // per field: changed (and admitted by the index)
};

}  // namespace kimset::dbf
