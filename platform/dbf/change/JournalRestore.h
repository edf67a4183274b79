#pragma once
// What a rollback puts back in each kind of file, judged against what the
// file holds now: the host may have written since the crash, and nothing it
// wrote is undone.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dbf/change/JournalFormat.h"
#include "platform/dbf/core/Bytes.h"

namespace kimset::dbf {
class File;
}

namespace kimset::dbf::journal {

// Byte patterns of memo pointers whose records must keep what the change
// wrote: each names a memo block the change appended and the host has
// written over since, through a record that points there.
using Pointers = std::vector<Bytes>;

// The memos the change appended that the host has written over since.
Pointers memosTakenOver(File& memo, const Parsed& p, std::uint8_t file);
// The table's part of a rollback (file 0 of the journal).
void restoreTable(File& table, const Parsed& p, const Pointers& keep = {});
// Puts back what a change wrote to the index or memo file `index` of the journal.
void restoreBeside(File& file, const Parsed& p, std::uint8_t index);
// For a journal that is not complete: the first range of the table that
// holds what the change writes there, described; or empty.
std::string firstDifference(File& table, const Parsed& p);

}  // namespace kimset::dbf::journal
