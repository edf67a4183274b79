#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "platform/dbf/core/Bytes.h"

namespace kimset::dbf {

struct Null {
    bool operator==(const Null&) const = default;
};
// A calendar date; year 0 is FoxPro's empty date.
struct Date {
    int year = 0, month = 0, day = 0;
    bool empty() const { return year == 0; }
    bool operator==(const Date&) const = default;
};
// Date and time of day in milliseconds; an empty date is the empty datetime.
struct DateTime {
    Date date;
    int milliseconds = 0;
    bool operator==(const DateTime&) const = default;
};
// Currency as stored: the value times 10 000.
struct Currency {
    std::int64_t scaled = 0;
    bool operator==(const Currency&) const = default;
};

// A field's content: NULL, text (UTF-8), raw bytes, an integer, a real, currency,
// a date, a datetime or a logical.
using Value =
    std::variant<Null, std::string, Bytes, std::int64_t, double, Currency, Date, DateTime, bool>;

inline bool isNull(const Value& v) { return std::holds_alternative<Null>(v); }

// Text for display and command-line output.
std::string toDisplayText(const Value& value);

// Julian day numbers as FoxPro stores them in datetime fields.
std::int32_t julianDayFromDate(const Date& date);
Date dateFromJulianDay(std::int32_t jdn);
bool isValidDate(const Date& date);

}  // namespace kimset::dbf
