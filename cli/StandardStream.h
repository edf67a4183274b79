#pragma once
// Standard output and standard error as UTF-8. On Windows a console gets the
// text as Unicode characters and a pipe or file the UTF-8 bytes as they are,
// with no carriage return put before a line break (StandardStreamWindows.cpp);
// on Linux the bytes go out as they are (StandardStreamPosix.cpp).
#include <optional>
#include <string>
#include <string_view>

namespace kimset::cli {

enum class StandardStream { Output, Error };

// Writes all of `text` and flushes it; false when it could not be written.
bool writeStandard(StandardStream stream, std::string_view text);

// All of standard input as UTF-8 (a Windows console's characters converted),
// up to `limit` bytes; nothing when it cannot be read or holds more.
std::optional<std::string> readStandardInput(std::size_t limit);

}  // namespace kimset::cli
