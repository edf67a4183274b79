#pragma once
// Paths as UTF-8 text and back. On Windows a path holds UTF-16 and its narrow
// forms (string(), c_str(), a path made from a std::string) go through a code
// page that is not UTF-8, so every path that meets text (a message, SQL, a
// command line) passes through these two functions; on Linux they change nothing.
#include <filesystem>
#include <string>
#include <string_view>

namespace kimset::dbf {

inline std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path pathFromText(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace kimset::dbf
