#pragma once
// Windows opens a path of any length only in its extended form, which the
// system takes as it is: absolute, backslashes only, no "." or "..".
#include <string>
#include <string_view>

namespace kimset::dbf {

// Paths shorter than this reach Windows as given: it opens them in every form.
// (MAX_PATH less the room Windows keeps for a file name in a new folder.)
inline constexpr std::size_t kLongPathLength = 260 - 12;

// The extended form of an absolute Windows path: "C:\a" is "\\?\C:\a",
// "\\server\share\a" is "\\?\UNC\server\share\a"; a path already in a device
// form ("\\?\", "\\.\") and anything else stays as it is.
inline std::wstring extendedLengthForm(std::wstring_view absolute) {
    const auto starts = [absolute](std::wstring_view prefix) {
        return absolute.substr(0, prefix.size()) == prefix;
    };
    if (starts(L"\\\\?\\") || starts(L"\\\\.\\")) return std::wstring(absolute);
    if (starts(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(absolute.substr(2));
    if (absolute.size() >= 3 && absolute[1] == L':' && absolute[2] == L'\\')
        return L"\\\\?\\" + std::wstring(absolute);
    return std::wstring(absolute);
}

}  // namespace kimset::dbf
