#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kimset::dbf {

// Text of binary (NOCPTRANS) character fields. FoxPro shows their bytes
// untranslated, that is as characters of the code page Windows runs in:
// Windows-1252 on German systems, each byte one character. The five bytes
// that page leaves unassigned stand for the control characters of the same
// number, as Windows converts them, so that every byte string survives the
// way to text and back.
std::string binaryToText(std::string_view bytes);
// The bytes of `text` (UTF-8), or nothing if a character has no byte.
std::optional<std::string> binaryFromText(std::string_view text);

}  // namespace kimset::dbf
