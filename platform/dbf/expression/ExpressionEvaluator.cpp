#include "platform/dbf/expression/ExpressionEvaluator.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/core/NumberText.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/text/CodePage.h"

namespace kimset::dbf {

using namespace expression;

namespace {

using Result = KeyExpression::Result;
using Number = KeyExpression::Number;
using DateValue = KeyExpression::DateValue;
using NullValue = KeyExpression::Null;
using Node = KeyExpression::Node;

double julianOfDate(const Date& d) { return d.empty() ? 0.0 : julianDayFromDate(d); }

// Text comparison with SET EXACT OFF: equal once the right operand is used
// up, so "abc" = "ab" holds and "ab" = "abc" does not.
int compareText(const std::string& a, const std::string& b) {
    const std::size_t common = std::min(a.size(), b.size());
    const int order = common ? std::memcmp(a.data(), b.data(), common) : 0;
    if (order != 0) return order < 0 ? -1 : 1;
    return b.size() <= a.size() ? 0 : -1;
}

struct Evaluator {
    const Table& table;
    const Bytes& record;
    const std::string& text;

    [[noreturn]] void unsupported(const std::string& why) const { refuse(text, why); }

    static bool isNull(const Result& r) { return std::holds_alternative<NullValue>(r); }
    static const std::string& textOf(const Result& r) { return std::get<std::string>(r); }
    static double numberOf(const Result& r) { return std::get<Number>(r).value; }
    static double julianOf(const Result& r) { return std::get<DateValue>(r).julian; }
    // A count or position: FoxPro's own functions take whole numbers here.
    long wholeNumber(const Result& r, const char* function) const {
        const double v = numberOf(r);
        if (v != std::floor(v) || std::fabs(v) > 1e9)
            unsupported(std::string(function) + "() mit der Zahl " + std::to_string(v));
        return static_cast<long>(v);
    }
    // A field's value, read by the table's codec: text as the bytes it has in
    // the table's code page (a C field padded to its length), as Visual
    // FoxPro computes with them.
    Result field(const Field& f) const {
        if (table.isNullIn(record, f)) return NullValue{};
        switch (f.type) {
            case FieldType::Character:
            case FieldType::Varchar:
            case FieldType::Varbinary:
            case FieldType::Memo:
                return table.storedText(record, f);
            default:
                break;
        }
        const Value v = table.value(record, f);
        if (auto* i = std::get_if<std::int64_t>(&v))
            return Number{static_cast<double>(*i), f.type == FieldType::Integer};
        if (auto* d = std::get_if<double>(&v)) return Number{*d, false};
        if (auto* c = std::get_if<Currency>(&v))
            return Number{static_cast<double>(c->scaled) / 10000.0, false};
        if (auto* d = std::get_if<Date>(&v)) return DateValue{julianOfDate(*d), false};
        if (auto* t = std::get_if<DateTime>(&v)) {
            const double day = julianOfDate(t->date);
            return DateValue{day == 0 ? 0.0 : day + t->milliseconds / 86'400'000.0, true};
        }
        if (auto* b = std::get_if<bool>(&v)) return *b;
        if (f.type == FieldType::Logical) return NullValue{};  // "?": FoxPro 2's NULL
        // Digits beyond 64 bits: FoxPro computes with the nearest real.
        if (auto* digits = std::get_if<std::string>(&v)) {
            const double d = parseDecimal(*digits);
            if (std::isfinite(d)) return Number{d, false};
        }
        unsupported("das Feld " + f.name + " enthält keine lesbare Zahl");
    }

    // STR(): right-aligned in `length` characters, rounded to `decimals`.
    // Visual FoxPro's documentation is loose or contradicts itself on the
    // rest, so only what it states plainly is produced: asterisks where an
    // integer's digits do not fit (or no scientific notation could), and
    // everything else that does not fit as asked is refused. It works with
    // 15 significant digits and rounds in a way documented only as "up", so
    // a value that rounding half-up and digit-by-digit rounding tell apart
    // is refused too.
    std::string str(const Number& number, long length, long decimals) const {
        const double v = number.value;
        if (length < 1 || length > 255 || decimals < 0 || decimals > 18 || !std::isfinite(v))
            unsupported("STR() mit Länge " + std::to_string(length) + " und " +
                        std::to_string(decimals) + " Nachkommastellen");
        const std::string scientific = formatScientific(std::fabs(v), 14);
        const char* buf = scientific.c_str();
        std::string digits = std::string(1, buf[0]) + std::string(buf + 2, 14);
        long point = std::atol(std::strchr(buf, 'e') + 1) + 1;  // digits before the decimal point
        if (point > 15) unsupported("STR() mit mehr als 15 Stellen");
        const long lead = std::max(0L, 1 - point) + 1;  // a digit before the point, one for a carry
        digits.insert(0, static_cast<std::size_t>(lead), '0');
        point += lead;
        const auto cut = static_cast<std::size_t>(point + decimals);
        std::string kept = digits.substr(0, std::min(cut, digits.size()));
        kept.resize(cut, '0');
        const std::string rest = cut < digits.size() ? digits.substr(cut) : std::string();
        bool carry = false;
        for (auto it = rest.rbegin(); it != rest.rend(); ++it)
            carry = (*it - '0') + (carry ? 1 : 0) >= 5;
        const bool up = !rest.empty() && rest[0] >= '5';
        if (up != carry) unsupported("STR() rundet " + std::to_string(v) + " nicht eindeutig");
        for (std::size_t i = kept.size(); up && i-- > 0;) {
            if (kept[i] == '9') {
                kept[i] = '0';
            } else {
                ++kept[i];
                break;
            }
        }
        const auto points = static_cast<std::size_t>(point);
        std::string whole = kept.substr(0, points);
        whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
        std::string s = whole + (decimals > 0 ? "." + kept.substr(points) : "");
        if (v < 0) {
            if (kept.find_first_not_of('0') == std::string::npos)
                unsupported("STR() einer Zahl, die zu -0 wird");
            s.insert(0, "-");
        }
        const bool fraction = v != std::floor(v);
        const auto width = static_cast<long>(s.size());
        // "A decimal point and a length no more than the digits before it
        // give asterisks", says one version of the documentation.
        if (width < length || (width == length && !(decimals == 0 && fraction)))
            return std::string(static_cast<std::size_t>(length - width), ' ') + s;
        const std::string truncated = std::to_string(static_cast<long long>(std::fabs(v)));
        const long integerWidth = static_cast<long>(truncated.size()) + (v < 0 ? 1 : 0);
        if (integerWidth > length && (number.integerField || length < 4))
            return std::string(static_cast<std::size_t>(length), '*');
        unsupported("STR() mit " + std::to_string(length) + " Stellen für " + std::to_string(v));
    }

    // VAL(): the number at the start of the text after blanks, exponent
    // included; 0 if none. A leading "$" makes a currency value and a
    // leading point is not covered by the documentation: both are refused.
    double val(const std::string& s) const {
        std::size_t i = s.find_first_not_of(' ');
        if (i == std::string::npos) return 0;
        const std::size_t start = i;
        const auto digitAt = [&](std::size_t at) {
            return at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]));
        };
        if (s[i] == '+' || s[i] == '-') ++i;
        if (i < s.size() && (s[i] == '$' || s[i] == '.')) unsupported("VAL() von „" + s + "“");
        while (digitAt(i)) ++i;
        if (i < s.size() && s[i] == '.') ++i;
        while (digitAt(i)) ++i;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
            if (digitAt(j)) {
                i = j;
                while (digitAt(i)) ++i;
            }
        }
        const std::string number = s.substr(start, i - start);
        return parseDecimal(number);
    }

    std::string dateText(const Result& r, std::size_t width) const {
        const double julian = julianOf(r);
        if (julian == 0) return std::string(width, ' ');
        const auto seconds = std::llround(julian * 86400.0);
        const Date date = dateFromJulianDay(static_cast<std::int32_t>(seconds / 86400));
        const long long time = seconds % 86400;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02lld%02lld%02lld", date.year, date.month,
                      date.day, time / 3600, time / 60 % 60, time % 60);
        return std::string(buf, width);
    }

    // Text as it is, a number as Visual FoxPro shows it: with the decimals
    // its node knows (an N field's, none for an I field or an integer
    // literal), no blanks before it.
    std::string shown(const Result& r, const Node& node) const {
        if (auto* s = std::get_if<std::string>(&r)) return *s;
        const double v = numberOf(r);
        // Beyond 15 digits a double no longer holds what FoxPro shows.
        if (node.decimals < 0 || node.decimals > 18 || !(std::fabs(v) < 1e15))
            unsupported("eine Zahl als Text: " + std::to_string(v));
        char buf[64];  // a decimal point whatever the locale says
        const auto end =
            std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, node.decimals).ptr;
        std::string s(buf, end);
        if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
        return s;
    }

    // PADL/PADR/PADC() of text. The documentation leaves open how text
    // longer than the width is cut (but at the right end for PADR), which
    // side PADC gives an odd blank, and how a pad of several characters
    // repeats; those cases are refused.
    std::string pad(Function f, const std::string& s, long width, const std::string& fill) const {
        if (fill.size() != 1) unsupported("PAD-Funktion mit „" + fill + "“ als Füllzeichen");
        if (width <= 0) return {};
        const auto w = static_cast<std::size_t>(width);
        if (s.size() >= w) {
            if (s.size() > w && f != Function::Padr) unsupported("PADL/PADC() kürzer als der Text");
            return s.substr(0, w);
        }
        const std::size_t extra = w - s.size();
        if (f == Function::Padc && extra % 2) unsupported("PADC() mit ungerader Auffüllung");
        const std::size_t before = f == Function::Padl   ? extra
                                   : f == Function::Padc ? extra / 2
                                                         : 0;
        return std::string(before, fill[0]) + s + std::string(extra - before, fill[0]);
    }

    Result call(const Node& n) const {
        const auto& children = n.children;
        switch (n.function) {
            case Function::Deleted:
                return Table::isDeleted(record);
            case Function::Iif: {
                const Result condition = eval(*children[0]);
                const auto* yes = std::get_if<bool>(&condition);
                return eval(*children[yes && *yes ? 1 : 2]);
            }
            case Function::Nvl: {
                Result first = eval(*children[0]);
                return isNull(first) ? eval(*children[1]) : first;
            }
            case Function::Isnull:
                return isNull(eval(*children[0]));
            case Function::Empty: {
                const Result r = eval(*children[0]);
                if (auto* s = std::get_if<std::string>(&r))
                    return s->find_first_not_of(" \t\r\n") == std::string::npos;
                if (auto* v = std::get_if<Number>(&r)) return v->value == 0;
                if (auto* d = std::get_if<DateValue>(&r)) return d->julian == 0;
                if (auto* b = std::get_if<bool>(&r)) return !*b;
                return false;  // EMPTY(.NULL.) is .F.
            }
            default:
                break;
        }
        // .NULL. as the value worked on gives .NULL.; as a position, count or
        // width, and for STR(), BINTOC() and CHR() whose value is a number,
        // Visual FoxPro stops with an error.
        std::vector<Result> args;
        bool null = false;
        for (const auto& c : children) {
            args.push_back(eval(*c));
            if (!isNull(args.back())) continue;
            const bool numeric = n.function == Function::Str || n.function == Function::Bintoc ||
                                 n.function == Function::Chr;
            if (args.size() > 1 || numeric)
                unsupported(".NULL. an Stelle " + std::to_string(args.size()) + " einer Funktion");
            null = true;
        }
        if (null) return NullValue{};
        switch (n.function) {
            case Function::Alltrim:
            case Function::Ltrim:
            case Function::Rtrim:
            case Function::Trim: {
                std::string s = textOf(args[0]);
                if (n.function != Function::Ltrim) s.erase(s.find_last_not_of(' ') + 1);
                if (n.function == Function::Alltrim || n.function == Function::Ltrim)
                    s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
                return s;
            }
            case Function::Upper:
            case Function::Lower: {
                std::string s = textOf(args[0]);
                const bool ansi = CodePage::numberOf(table.codePageMark()) == 1252;
                for (auto& c : s) {
                    const auto u = static_cast<unsigned char>(c);
                    if (u >= 0x80 && !ansi)
                        unsupported("Groß-/Kleinschreibung in der Codepage der Tabelle");
                    c = static_cast<char>(n.function == Function::Upper ? upperWindows1252(u)
                                                                        : lowerWindows1252(u));
                }
                return s;
            }
            case Function::Bintoc: {
                const long v = wholeNumber(args[0], "BINTOC");
                const long size = args.size() > 1 ? wholeNumber(args[1], "BINTOC") : 4;
                if (size != 1 && size != 2 && size != 4)
                    unsupported("BINTOC() mit der Größe " + std::to_string(size));
                // 64 bits: a long has 32 on Windows, too few for 1 << 31.
                const long long limit = 1LL << (8 * size - 1);
                if (v < -limit || v >= limit) unsupported("BINTOC() mit " + std::to_string(v));
                const auto bits = static_cast<std::uint32_t>(v) ^ (1u << (8 * size - 1));
                std::string s;
                for (long i = size - 1; i >= 0; --i) s += static_cast<char>(bits >> (8 * i));
                return s;
            }
            case Function::Chr: {
                const long v = wholeNumber(args[0], "CHR");
                if (v < 0 || v > 255) unsupported("CHR() mit " + std::to_string(v));
                return std::string(1, static_cast<char>(v));
            }
            case Function::Day:
            case Function::Month:
            case Function::Year: {
                const double julian = julianOf(args[0]);
                if (julian == 0) return Number{0, false};
                const Date d = dateFromJulianDay(static_cast<std::int32_t>(std::floor(julian)));
                const int part = n.function == Function::Day     ? d.day
                                 : n.function == Function::Month ? d.month
                                                                 : d.year;
                return Number{static_cast<double>(part), false};
            }
            case Function::Dtoc:
            case Function::Dtos:
                return dateText(args[0], 8);
            case Function::Ttoc:
                return dateText(args[0], 14);
            case Function::Left:
            case Function::Right: {
                const std::string& s = textOf(args[0]);
                const long count =
                    wholeNumber(args[1], n.function == Function::Left ? "LEFT" : "RIGHT");
                const auto k =
                    static_cast<std::size_t>(std::clamp(count, 0L, static_cast<long>(s.size())));
                return n.function == Function::Left ? s.substr(0, k) : s.substr(s.size() - k);
            }
            case Function::Padc:
            case Function::Padl:
            case Function::Padr:
                return pad(n.function, shown(args[0], *children[0]), wholeNumber(args[1], "PAD"),
                           args.size() > 2 ? textOf(args[2]) : std::string(" "));
            case Function::Transform:
                return shown(args[0], *children[0]);
            case Function::Str:
                return str(std::get<Number>(args[0]),
                           args.size() > 1 ? wholeNumber(args[1], "STR") : 10,
                           args.size() > 2 ? wholeNumber(args[2], "STR") : 0);
            case Function::Substr: {
                const std::string& s = textOf(args[0]);
                const long start = wholeNumber(args[1], "SUBSTR");
                const long count =
                    args.size() > 2 ? wholeNumber(args[2], "SUBSTR") : static_cast<long>(s.size());
                if (start < 1 || count < 0) unsupported("SUBSTR() ab " + std::to_string(start));
                if (static_cast<std::size_t>(start) > s.size()) return std::string();
                return s.substr(static_cast<std::size_t>(start - 1),
                                static_cast<std::size_t>(count));
            }
            case Function::Val:
                return Number{val(textOf(args[0])), false};
            default:
                break;
        }
        unsupported("eine Funktion");
    }

    Result compare(Op op, const Result& a, const Result& b) const {
        if (isNull(a) || isNull(b)) return NullValue{};
        int order = 0;
        if (auto* s = std::get_if<std::string>(&a)) {
            const std::string& t = textOf(b);
            if (op == Op::Exact) return *s == t;
            if (op == Op::Contained) {
                if (s->empty()) unsupported("$ mit leerem Text");
                return t.find(*s) != std::string::npos;
            }
            order = compareText(*s, t);
        } else {
            double x = 0, y = 0;
            if (auto* v = std::get_if<Number>(&a))
                x = v->value, y = numberOf(b);
            else if (auto* d = std::get_if<DateValue>(&a))
                x = d->julian, y = julianOf(b);
            else
                x = std::get<bool>(a), y = std::get<bool>(b);
            order = x < y ? -1 : x > y ? 1 : 0;
        }
        switch (op) {
            case Op::Equal:
            case Op::Exact:
                return order == 0;
            case Op::NotEqual:
                return order != 0;
            case Op::Less:
                return order < 0;
            case Op::Greater:
                return order > 0;
            case Op::LessEqual:
                return order <= 0;
            case Op::GreaterEqual:
                return order >= 0;
            default:
                unsupported("ein Vergleich");
        }
    }

    Result arithmetic(Op op, const Result& a, const Result& b) const {
        if (isNull(a) || isNull(b)) return NullValue{};
        if (auto* s = std::get_if<std::string>(&a)) {
            const std::string& t = textOf(b);
            if (op == Op::Add) return *s + t;
            // "-" moves the left operand's trailing blanks behind the right one.
            const std::size_t kept = s->find_last_not_of(' ') + 1;
            return s->substr(0, kept) + t + std::string(s->size() - kept, ' ');
        }
        const auto* da = std::get_if<DateValue>(&a);
        const auto* db = std::get_if<DateValue>(&b);
        if (da || db) {
            if ((da && da->julian == 0) || (db && db->julian == 0))
                unsupported("Rechnen mit einem leeren Datum");
            const bool withTime = da ? da->withTime : db->withTime;
            const double unit = withTime ? 86400.0 : 1.0;  // datetimes count seconds, dates days
            if (da && db) {
                const double difference = (da->julian - db->julian) * unit;
                return Number{withTime ? std::round(difference) : difference, false};
            }
            const double offset = numberOf(da ? b : a);
            if (!withTime && offset != std::floor(offset))
                unsupported("Datum plus Bruchteil eines Tages");
            const double base = da ? da->julian : db->julian;
            return DateValue{op == Op::Add ? base + offset / unit : base - offset / unit, withTime};
        }
        const double x = numberOf(a), y = numberOf(b);
        double r = 0;
        switch (op) {
            case Op::Add:
                r = x + y;
                break;
            case Op::Subtract:
                r = x - y;
                break;
            case Op::Multiply:
                r = x * y;
                break;
            case Op::Divide:
                if (y == 0) unsupported("Division durch null");
                r = x / y;
                break;
            case Op::Modulo:
                if (y == 0) unsupported("Division durch null");
                r = std::fmod(x, y);
                if (r != 0 && (r < 0) != (y < 0))
                    r += y;  // the sign of the divisor, as MOD() has it
                break;
            case Op::Power:
                r = std::pow(x, y);
                break;
            default:
                break;
        }
        if (!std::isfinite(r)) unsupported("numerischer Überlauf");
        return Number{r, false};
    }

    Result eval(const Node& n) const {
        switch (n.kind) {
            case Kind::Field:
                return field(*n.field);
            case Kind::Literal:
                return n.literal;
            case Kind::Call:
                return call(n);
            case Kind::Not: {
                const Result r = eval(*n.children[0]);
                if (auto* b = std::get_if<bool>(&r)) return !*b;
                return NullValue{};
            }
            case Kind::Negate: {
                const Result r = eval(*n.children[0]);
                if (isNull(r)) return r;
                return Number{-numberOf(r), false};
            }
            case Kind::And:
            case Kind::Or: {
                // Three-valued: .F. decides .AND., .T. decides .OR., even
                // beside .NULL.
                const bool decisive = n.kind == Kind::Or;
                const Result a = eval(*n.children[0]);
                if (auto* x = std::get_if<bool>(&a); x && *x == decisive) return decisive;
                const Result b = eval(*n.children[1]);
                if (auto* y = std::get_if<bool>(&b); y && *y == decisive) return decisive;
                if (isNull(a) || isNull(b)) return NullValue{};
                return !decisive;
            }
            case Kind::Compare:
                return compare(n.op, eval(*n.children[0]), eval(*n.children[1]));
            case Kind::Arithmetic:
                return arithmetic(n.op, eval(*n.children[0]), eval(*n.children[1]));
        }
        return NullValue{};
    }
};

}  // namespace

KeyExpression::Result evaluateExpression(const KeyExpression::Node& root, const Table& table,
                                         const Bytes& record, const std::string& text) {
    return Evaluator{table, record, text}.eval(root);
}

}  // namespace kimset::dbf
