#pragma once
#include <string>

namespace kimset::data {

// A real as the provider turns it into text: 15 significant digits and
// always a decimal point, so that a sum of currency shows 64942.69.
std::string realText(double value);

}  // namespace kimset::data
