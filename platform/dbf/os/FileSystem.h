#pragma once
// What the engine asks of the file system beyond one open file: what a name
// is, what a folder holds, where a name leads. Part of the seam to the
// operating system (File.h): on Windows every path here reaches the system in
// the form it opens at any length, which the C library's own calls do not.
#include <filesystem>

namespace kimset::dbf {

// The absolute path `path` leads to once every symbolic link is followed, in
// the system's own spelling (on Windows in `\\?\` form); empty when it cannot
// be told.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

}  // namespace kimset::dbf
