#pragma once
// Letter case, decided once. Names of files, fields, tags and keywords fold
// ASCII letters alone (a name's other bytes may be UTF-8, never to be
// folded); text in a Windows-1252 table folds its Latin letters too, as
// UPPER() and LOWER() do in key expressions. Neither depends on the C
// library's locale.
#include <string>
#include <string_view>

namespace kimset::dbf {

constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Windows-1252's letters: ASCII, Latin-1's (but × and ÷), Š Œ Ž and Ÿ.
constexpr unsigned char upperWindows1252(unsigned char c) {
    if (c < 0x80) return static_cast<unsigned char>(upperAscii(static_cast<char>(c)));
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 16);
    if (c == 0xFF) return 0x9F;
    return c;
}
constexpr unsigned char lowerWindows1252(unsigned char c) {
    if (c < 0x80) return static_cast<unsigned char>(lowerAscii(static_cast<char>(c)));
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
    if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<unsigned char>(c + 16);
    if (c == 0x9F) return 0xFF;
    return c;
}

// ASCII letters alone, as names compare.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);

}  // namespace kimset::dbf
