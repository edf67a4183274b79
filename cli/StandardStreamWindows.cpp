#include <windows.h>

#include <string>

#include "cli/StandardStream.h"
#include "dbf/text/Utf8.h"

namespace kimset::cli {

namespace {

// The bytes of a character cut off at the end of the last write to a
// console, kept until the rest of it comes.
std::string g_pending[2];

// The whole characters of `text` as UTF-16, for the console; bytes that are
// no UTF-8 show as U+FFFD, and an unfinished character at the end waits in
// `pending` for the next write.
std::wstring consoleText(std::string& pending, std::string_view text) {
    pending.append(text);
    std::wstring out;
    out.reserve(pending.size());
    std::size_t i = 0;
    while (i < pending.size()) {
        const auto [code, length] = dbf::utf8::decode(pending, i);
        if (length == 0) {
            // The start of a character whose other bytes are still to come?
            const auto lead = static_cast<unsigned char>(pending[i]);
            const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (needed > 1 && i + needed > pending.size()) break;
            out += L'\xFFFD';
            ++i;
            continue;
        }
        if (code < 0x10000) {
            out += static_cast<wchar_t>(code);
        } else {
            out += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
        i += length;
    }
    pending.erase(0, i);
    return out;
}

}  // namespace

bool writeStandard(StandardStream stream, std::string_view text) {
    HANDLE handle =
        ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        const std::wstring wide = consoleText(g_pending[static_cast<int>(stream)], text);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD n = 0;
            if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                                 &n, nullptr) ||
                n == 0)
                return false;
            done += n;
        }
        return true;
    }
    // A pipe or a file: the bytes as they are, past the C library's text mode.
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        if (!::WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                         nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}

std::optional<std::string> readStandardInput(std::size_t limit) {
    HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return std::nullopt;
    std::string text;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        // Typed characters, up to Ctrl+Z: as UTF-16, made UTF-8.
        wchar_t buffer[4096];
        char16_t high = 0;
        for (;;) {
            DWORD n = 0;
            if (!::ReadConsoleW(handle, buffer, 4096, &n, nullptr)) return std::nullopt;
            if (n == 0) break;
            bool end = false;
            for (DWORD i = 0; i < n && !end; ++i) {
                const auto unit = static_cast<char16_t>(buffer[i]);
                if (unit == 0x1A) {
                    end = true;
                } else if (unit >= 0xD800 && unit < 0xDC00) {
                    high = unit;
                } else if (unit >= 0xDC00 && unit < 0xE000 && high) {
                    dbf::utf8::append(text, 0x10000 + ((char32_t{high} - 0xD800) << 10) +
                                                (char32_t{unit} - 0xDC00));
                    high = 0;
                } else {
                    dbf::utf8::append(text, unit);
                }
            }
            if (text.size() > limit) return std::nullopt;
            if (end) break;
        }
        return text;
    }
    // A pipe or a file: the bytes as they are.
    char buffer[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer closed it
            return std::nullopt;
        }
        if (n == 0) break;
        if (text.size() + n > limit) return std::nullopt;
        text.append(buffer, n);
    }
    return text;
}

}  // namespace kimset::cli
