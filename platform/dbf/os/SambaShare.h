#pragma once
#include <filesystem>

namespace kimset::dbf {

// KimSet on the file server itself, beside a Samba server that shares the
// table's folder. Before a change writes the table at `table`, refuses it
// (DbfError, in German) where the write would go behind a workstation's back:
//  - the share keeps the workstations' byte-range locks to itself
//    (`posix locking = no`), so FoxPro's locks are invisible here;
//  - a workstation holds the table or one of its companion files (same name,
//    any extension) cached by an oplock or lease that a write here does not
//    break (every cache where `kernel oplocks = no`, Samba's default).
// Samba is found through its running smbd processes and their configuration
// (testparm), the caches through smbstatus. Where no smbd runs, where the folder
// lies in none of its shares, or where those programs cannot tell (not
// installed, no right to read Samba's state), nothing is refused: the docs say
// which settings a Tarvo share needs. On Windows, whose own server breaks a
// workstation's cache for a local write, nothing is checked.
void requireNoHiddenSharing(const std::filesystem::path& table);

}  // namespace kimset::dbf
