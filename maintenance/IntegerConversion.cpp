#include "maintenance/IntegerConversion.h"

#include <string>

#include "maintenance/EConvertError.h"

namespace kimset::maintenance {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::int32_t strToInt(std::string_view text) {
    const auto invalid = [&] {
        return EConvertError("''" + std::string(text) + "'' ist kein gültiger Integer-Wert");
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= text.size()) throw invalid();
    std::uint64_t value = 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
        const int digit =
            hex ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) throw invalid();
        if (value != 0 || digit != 0) ++significant;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (hex ? significant > 8 : value > 2147483648ull) throw invalid();
    }
    if (hex) {
        // A 32-bit pattern; "-" negates it with wrap-around, as the platform does.
        const auto pattern = static_cast<std::uint32_t>(value);
        return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    }
    if (!negative && value > 2147483647ull) throw invalid();
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                    : static_cast<std::int32_t>(value);
}

}  // namespace kimset::maintenance
