#include "platform/dbf/core/NumberText.h"

#include <charconv>
#include <limits>

namespace kimset::dbf {

namespace {

std::string format(double value, std::chars_format form, int digits) {
    char buffer[400];  // the longest "%.17e" or "%.17g" of a double fits
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, form, digits);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

std::string formatGeneral(double value, int digits) {
    return format(value, std::chars_format::general, digits);
}

std::string formatScientific(double value, int digits) {
    return format(value, std::chars_format::scientific, digits);
}

double parseDecimal(std::string_view text) {
    // from_chars takes a minus sign but not a plus.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return 0;
    }
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // As strtod: too large is infinite, too small is zero.
        const std::string_view read(text.data(), static_cast<std::size_t>(end - text.data()));
        const auto exponent = read.find_first_of("eE");
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < read.size() &&
                          read[exponent + 1] == '-';
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return text.starts_with('-') ? -magnitude : magnitude;
    }
    return error == std::errc() ? value : 0;
}

}  // namespace kimset::dbf
