#include <windows.h>

#include <string>

#include "cli/StandardStream.h"

namespace kimset::cli {

namespace {

// The bytes of a character cut off at the end of the last write to a
// console, kept until the rest of it comes.
std::string g_pending[2];

// The whole characters of `text` as UTF-16, for the console, converted by
// the system; bytes that are no UTF-8 show as U+FFFD, and an unfinished
// character at the end waits in `pending` for the next write.
std::wstring consoleText(std::string& pending, std::string_view text) {
    pending.append(text);
    std::size_t whole = pending.size();
    // The last character's lead byte, at most three bytes back.
    for (std::size_t back = 1; back <= 3 && back <= pending.size(); ++back) {
        const auto byte = static_cast<unsigned char>(pending[pending.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (needed > back) whole = pending.size() - back;
        break;
    }
    std::wstring out;
    if (whole > 0) {
        const int length =
            ::MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(whole), nullptr, 0);
        out.resize(static_cast<std::size_t>(length));
        ::MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(whole), out.data(),
                              length);
    }
    pending.erase(0, whole);
    return out;
}

// UTF-16 from the console as UTF-8.
void appendUtf8(std::string& out, const wchar_t* units, std::size_t count) {
    if (count == 0) return;
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(count), nullptr, 0,
                                             nullptr, nullptr);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(length));
    ::WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(count), out.data() + at, length,
                          nullptr, nullptr);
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
        // Typed characters, up to Ctrl+Z: as UTF-16, made UTF-8; a high
        // surrogate at the end of a read waits for its partner.
        std::wstring units;
        wchar_t buffer[4096];
        for (bool end = false; !end;) {
            DWORD n = 0;
            if (!::ReadConsoleW(handle, buffer, 4096, &n, nullptr)) return std::nullopt;
            if (n == 0) break;
            units.append(buffer, n);
            const auto stop = units.find(L'\x1A');
            if (stop != std::wstring::npos) {
                units.resize(stop);
                end = true;
            }
            std::size_t whole = units.size();
            if (!end && whole > 0 && units[whole - 1] >= 0xD800 && units[whole - 1] < 0xDC00)
                --whole;
            appendUtf8(text, units.data(), whole);
            units.erase(0, whole);
            if (text.size() > limit) return std::nullopt;
        }
        appendUtf8(text, units.data(), units.size());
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
