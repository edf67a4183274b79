#pragma once
#include <cstdint>
#include <string_view>

namespace kimset::maintenance {

// Converts text to a signed 32-bit integer the way the host platform's
// standard conversion does: leading blanks (U+0020 only) are skipped, an
// optional sign follows, then decimal digits, or hexadecimal digits after "$",
// "x", "X", "0x" or "0X"; nothing may follow. Decimal values must lie in the
// 32-bit range; hexadecimal values may have up to eight significant digits and
// are taken as a two's-complement pattern, which a "-" negates.
// Throws EConvertError "''text'' ist kein gültiger Integer-Wert" otherwise.
std::int32_t strToInt(std::string_view text);

}  // namespace kimset::maintenance
