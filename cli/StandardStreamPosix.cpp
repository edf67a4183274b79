#include <cstdio>

#include "cli/StandardStream.h"

namespace kimset::cli {

bool writeStandard(StandardStream stream, std::string_view text) {
    std::FILE* file = stream == StandardStream::Output ? stdout : stderr;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && written && !std::ferror(file);
}

}  // namespace kimset::cli
