#include <cstdio>

#include "cli/StandardStream.h"

namespace kimset::cli {

bool writeStandard(StandardStream stream, std::string_view text) {
    std::FILE* file = stream == StandardStream::Output ? stdout : stderr;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && written && !std::ferror(file);
}

std::optional<std::string> readStandardInput(std::size_t limit) {
    std::string text;
    char buffer[1 << 16];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin)) {
        if (text.size() + n > limit) return std::nullopt;
        text.append(buffer, n);
    }
    if (std::ferror(stdin)) return std::nullopt;
    return text;
}

}  // namespace kimset::cli
