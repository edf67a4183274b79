#pragma once
#include <string>
#include <string_view>

namespace kimset::widgets::win32 {

// UTF-8, the text of the engine and the data layer, and UTF-16, the text of
// every Windows call; no code page in between.
std::wstring wideText(std::string_view utf8);
std::string utf8Text(std::wstring_view wide);

}  // namespace kimset::widgets::win32
