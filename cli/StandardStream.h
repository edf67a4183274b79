#pragma once
// Standard output and standard error as UTF-8. On Windows a console gets the
// text as Unicode characters and a pipe or file the UTF-8 bytes as they are,
// with no carriage return put before a line break (StandardStreamWindows.cpp);
// on Linux the bytes go out as they are (StandardStreamPosix.cpp).
#include <string_view>

namespace kimset::cli {

enum class StandardStream { Output, Error };

// Writes all of `text` and flushes it; false when it could not be written.
bool writeStandard(StandardStream stream, std::string_view text);

}  // namespace kimset::cli
