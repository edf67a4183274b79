#pragma once
#include <string>

namespace kimset::provider {

// A real as SQLite turns it into text: 15 significant digits and always a
// decimal point ("%!.15g"), so that a sum of currency shows 64942.69.
std::string realText(double value);

}  // namespace kimset::provider
