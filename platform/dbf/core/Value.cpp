#include "platform/dbf/core/Value.h"

#include <cinttypes>
#include <cstdio>

#include "platform/dbf/core/NumberText.h"

namespace kimset::dbf {

namespace {

std::string formatDate(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

}  // namespace

// Days from civil, after Howard Hinnant's well-known algorithm.
std::int32_t julianDayFromDate(const Date& date) {
    int y = date.year - (date.month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (date.month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + date.day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int32_t daysSince1970 = era * 146097 + doe - 719468;
    return daysSince1970 + 2440588;
}

Date dateFromJulianDay(std::int32_t jdn) {
    std::int64_t z = static_cast<std::int64_t>(jdn) - 2440588 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return Date{year, month, day};
}

bool isValidDate(const Date& d) {
    if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    return d.day <= kDays[d.month - 1] + ((d.month == 2 && leap) ? 1 : 0);
}

std::string toDisplayText(const Value& value) {
    struct Visitor {
        std::string operator()(const Null&) const { return ""; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const Bytes& b) const { return toHex(b); }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return formatGeneral(d, 15); }
        std::string operator()(const Currency& c) const {
            char buf[64];
            const std::uint64_t mag = c.scaled < 0 ? 0 - static_cast<std::uint64_t>(c.scaled)
                                                   : static_cast<std::uint64_t>(c.scaled);
            std::snprintf(buf, sizeof buf, "%s%" PRIu64 ".%04" PRIu64, c.scaled < 0 ? "-" : "",
                          mag / 10000, mag % 10000);
            return buf;
        }
        std::string operator()(const Date& d) const { return d.empty() ? "" : formatDate(d); }
        std::string operator()(const DateTime& t) const {
            if (t.date.empty()) return "";
            char buf[16];
            const int s = t.milliseconds / 1000;
            std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
            return formatDate(t.date) + buf;
        }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace kimset::dbf
