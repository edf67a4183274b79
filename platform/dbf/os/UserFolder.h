#pragma once
// Where a program keeps what belongs to its user rather than to the data it
// works on. UserFolderPosix.cpp finds it on Linux, UserFolderWindows.cpp on
// Windows.
#include <filesystem>
#include <string_view>

namespace kimset::dbf {

// The folder `program` keeps its state in for the user running it, made if
// it is missing (only the user may enter it where the system knows rights):
// on Linux `program` in $XDG_STATE_HOME, or in ~/.local/state where that is
// unset or not absolute; on Windows `program` in the local application data
// folder. Throws DbfError, in German, where there is none or it cannot be made.
std::filesystem::path userStateFolder(std::string_view program);

}  // namespace kimset::dbf
