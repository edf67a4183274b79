#pragma once
// Reals as text, in the one form FoxPro's files and expressions use (a point
// before the decimals), whatever the locale of the process: a German desktop
// writes a comma in printf and strtod.
#include <string>
#include <string_view>

namespace kimset::dbf {

// As printf's "%.{digits}g" in the C locale.
std::string formatGeneral(double value, int digits);
// As printf's "%.{digits}e" in the C locale.
std::string formatScientific(double value, int digits);
// A decimal number at the start of `text` (a sign, digits, a point, an
// exponent), as strtod reads it in the C locale; 0 where there is none.
double parseDecimal(std::string_view text);

}  // namespace kimset::dbf
