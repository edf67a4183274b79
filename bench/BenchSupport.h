#pragma once
// Small helpers for the benchmark programs: timing and the memory-map loop
// that serves as the yardstick for in-place writes.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "platform/dbf/os/File.h"

namespace kimset::bench {

// The best of `runs` timings of `action`, in seconds; `prepare` runs untimed before each.
inline double bestOf(int runs, const std::function<void()>& prepare,
                     const std::function<void()>& action) {
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        action();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A new folder of its own in the temporary folder, named `prefix` and a
// random number, so that two runs at once never share one.
inline std::filesystem::path freshFolder(const std::string& prefix) {
    std::filesystem::path dir;
    std::random_device random;
    do {
        dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
    } while (!std::filesystem::create_directory(dir));
    return dir;
}

// Copies `from` to `to` and syncs the copy, so that each timed run starts
// with the file on disk and nothing left to write back.
inline void freshCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    dbf::File(to, dbf::File::Mode::ReadWrite).sync();
}

// Writes, through a shared memory map, an int32 at `intOffset` and (when
// `textOffset` is set) a right-aligned decimal of `textWidth` characters into
// every record, then syncs: the least work that writes the same bytes.
inline void mapLoop(const std::filesystem::path& path, std::uint64_t header,
                    std::uint64_t recordLength, std::uint64_t count, std::uint64_t intOffset,
                    std::int32_t value, std::uint64_t textOffset = 0, int textWidth = 0) {
    dbf::File file(path, dbf::File::Mode::ReadWrite);
    const auto map = file.map(0, header + count * recordLength);
    for (std::uint64_t r = 0; r < count; ++r) {
        std::uint8_t* rec = map->at(header + r * recordLength);
        const auto v = static_cast<std::uint32_t>(value);
        rec[intOffset] = static_cast<std::uint8_t>(v);
        rec[intOffset + 1] = static_cast<std::uint8_t>(v >> 8);
        rec[intOffset + 2] = static_cast<std::uint8_t>(v >> 16);
        rec[intOffset + 3] = static_cast<std::uint8_t>(v >> 24);
        if (textWidth > 0) {
            char text[16];
            const auto end = std::to_chars(text, text + sizeof text, value).ptr;
            const auto digits = static_cast<std::size_t>(end - text);
            std::memset(rec + textOffset, ' ', static_cast<std::size_t>(textWidth) - digits);
            std::memcpy(rec + textOffset + textWidth - digits, text, digits);
        }
    }
    map->sync();
}

}  // namespace kimset::bench
