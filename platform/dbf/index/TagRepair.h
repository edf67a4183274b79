#pragma once
#include <cstdint>
#include <vector>

namespace kimset::dbf {

class File;
class Table;

// Brings the tags at `tagHeaders` of the table's structural index in line
// with the table: a tag whose entries differ from what the records give is
// built anew, as a change builds it. `index` is the index file, open
// read-write and locked by the caller. Tags whose expressions are not
// evaluated are left alone. Used after a rollback, where the host may have
// changed the table or the index since the interrupted change.
void repairTags(const Table& table, File& index, const std::vector<std::uint32_t>& tagHeaders);

}  // namespace kimset::dbf
