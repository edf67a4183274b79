#pragma once
// Letter case for names of files, fields and keywords (ASCII letters only).
#include <string>
#include <string_view>

namespace kimset::dbf {

bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string toLower(std::string_view text);

}  // namespace kimset::dbf
