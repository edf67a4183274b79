#pragma once
// What the engine asks of the file system beyond one open file: what a name
// is, what a folder holds, where a name leads. Part of the seam to the
// operating system (File.h): on Windows every path here reaches the system in
// the form it opens at any length, which the C library's own calls do not.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kimset::dbf {

enum class EntryKind { Missing, File, Directory, Link, Other };

// What `path` leads to, symbolic links followed (never Link); Missing also
// where the system cannot tell (a link to nowhere, no right to look).
EntryKind entryKind(const std::filesystem::path& path);

// What the name `path` itself is, a link not followed: Link for a symbolic
// link (on Windows for any reparse point, a junction too).
EntryKind nameKind(const std::filesystem::path& path);

// The size of the file the name `path` holds, a link not followed.
std::optional<std::uint64_t> fileSizeAt(const std::filesystem::path& path);

// What `directory` holds, each entry as `directory / name` ("." and ".." left
// out); nullopt when it cannot be listed.
std::optional<std::vector<std::filesystem::path>> directoryEntries(
    const std::filesystem::path& directory);

// The absolute path `path` leads to once every symbolic link is followed, in
// the system's own spelling (on Windows in `\\?\` form); empty when it cannot
// be told.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

}  // namespace kimset::dbf
