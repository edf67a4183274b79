#include "dbf/index/KeyExpression.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "dbf/Companion.h"
#include "dbf/Table.h"

namespace kimset::dbf {

namespace {

using Result = KeyExpression::Result;

enum class Kind { Field, Literal, Call, Not, Concat };

}  // namespace

struct KeyExpression::Node {
    Kind kind;
    const Field* field = nullptr;
    Result literal;
    std::string function;
    std::vector<std::unique_ptr<Node>> children;
};

namespace {

using Node = KeyExpression::Node;

std::unique_ptr<Node> make(Kind kind) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    return n;
}

// Recursive descent over the expression text.
class Parser {
public:
    Parser(const std::string& text, const Table& table, std::vector<const Field*>& fields, bool& usesDeleted)
        : m_text(text), m_table(table), m_fields(fields), m_usesDeleted(usesDeleted) {}

    std::unique_ptr<Node> parse() {
        skipBlanks();
        if (m_pos == m_text.size()) return nullptr;
        auto node = expression();
        skipBlanks();
        if (m_pos != m_text.size()) unsupported("unerwartetes „" + m_text.substr(m_pos, 1) + "“");
        return node;
    }

private:
    [[noreturn]] void unsupported(const std::string& why) const {
        throw UnsupportedExpression("Der Indexausdruck „" + m_text + "“ wird nicht unterstützt: " + why + ".");
    }
    void skipBlanks() {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    }
    bool take(const char* token) {
        skipBlanks();
        const std::size_t n = std::strlen(token);
        if (m_text.size() - m_pos >= n && equalsIgnoringCase(std::string_view(m_text).substr(m_pos, n), token)) {
            m_pos += n;
            return true;
        }
        return false;
    }
    std::string identifier() {
        skipBlanks();
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() &&
               (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_'))
            ++m_pos;
        return toLower(std::string_view(m_text).substr(start, m_pos - start));
    }

    std::unique_ptr<Node> expression() {
        auto first = unary();
        if (!take("+")) return first;
        auto concat = make(Kind::Concat);
        concat->children.push_back(std::move(first));
        do concat->children.push_back(unary());
        while (take("+"));
        return concat;
    }

    std::unique_ptr<Node> unary() {
        if (take(".NOT.") || take("!")) {
            auto n = make(Kind::Not);
            n->children.push_back(unary());
            return n;
        }
        return primary();
    }

    std::unique_ptr<Node> primary() {
        skipBlanks();
        if (m_pos >= m_text.size()) unsupported("unvollständig");
        const char c = m_text[m_pos];
        if (c == '(') {
            ++m_pos;
            auto inner = expression();
            if (!take(")")) unsupported("„)“ fehlt");
            return inner;
        }
        if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const auto end = m_text.find(close, m_pos + 1);
            if (end == std::string::npos) unsupported("Zeichenkette ohne Ende");
            auto n = make(Kind::Literal);
            n->literal = m_text.substr(m_pos + 1, end - m_pos - 1);
            m_pos = end + 1;
            return n;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            const std::size_t start = m_pos;
            while (m_pos < m_text.size() && (std::isdigit(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '.'))
                ++m_pos;
            auto n = make(Kind::Literal);
            n->literal = KeyExpression::Number{std::strtod(m_text.substr(start, m_pos - start).c_str(), nullptr), false};
            return n;
        }
        if (take(".T.") || take(".F.")) {
            auto n = make(Kind::Literal);
            n->literal = std::toupper(static_cast<unsigned char>(m_text[m_pos - 2])) == 'T';
            return n;
        }
        std::string name = identifier();
        if (name.empty()) unsupported("unerwartetes „" + std::string(1, c) + "“");
        // alias.field and alias->field name the field after the alias.
        if (take("->") || (m_pos < m_text.size() && m_text[m_pos] == '.' && m_pos + 1 < m_text.size() &&
                           std::isalpha(static_cast<unsigned char>(m_text[m_pos + 1])) && take(".")))
            name = identifier();
        if (take("(")) {
            static const std::set<std::string> kFunctions = {"deleted", "upper", "lower", "str", "dtos", "ttoc",
                                                             "alltrim", "ltrim", "rtrim", "trim", "left", "padr", "bintoc"};
            if (!kFunctions.count(name)) unsupported("die Funktion " + name + "()");
            if (name == "deleted") m_usesDeleted = true;
            auto call = make(Kind::Call);
            call->function = name;
            if (!take(")")) {
                do call->children.push_back(expression());
                while (take(","));
                if (!take(")")) unsupported("„)“ fehlt");
            }
            return call;
        }
        const Field* field = m_table.findFieldByLongName(name);
        if (!field) unsupported("das Feld „" + name + "“ gibt es nicht");
        if (std::find(m_fields.begin(), m_fields.end(), field) == m_fields.end()) m_fields.push_back(field);
        auto n = make(Kind::Field);
        n->field = field;
        return n;
    }

    const std::string& m_text;
    const Table& m_table;
    std::vector<const Field*>& m_fields;
    bool& m_usesDeleted;
    std::size_t m_pos = 0;
};

// Upper and lower case of Windows ANSI text (ASCII and Latin-1 letters).
unsigned char upperAnsi(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<unsigned char>(c - 32);
    if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 16);
    if (c == 0xFF) return 0x9F;
    return c;
}
unsigned char lowerAnsi(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<unsigned char>(c + 32);
    if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<unsigned char>(c + 16);
    if (c == 0x9F) return 0xFF;
    return c;
}

double julianOf(const Date& d) { return d.empty() ? 0.0 : julianDayFromDate(d); }

}  // namespace

KeyExpression::KeyExpression(std::string text, const Table& table)
    : m_text(std::move(text)), m_table(&table) {
    m_root = Parser(m_text, table, m_fields, m_usesDeleted).parse();
}
KeyExpression::~KeyExpression() = default;
KeyExpression::KeyExpression(KeyExpression&&) noexcept = default;

namespace {

struct Evaluator {
    const Table& table;
    const Bytes& record;
    const std::string& text;

    [[noreturn]] void unsupported(const std::string& why) const {
        throw UnsupportedExpression("Der Indexausdruck „" + text + "“ wird nicht unterstützt: " + why + ".");
    }
    std::string textOf(const Result& r, const char* function) const {
        if (auto* s = std::get_if<std::string>(&r)) return *s;
        unsupported(std::string(function) + " erwartet einen Text");
    }
    double numberOf(const Result& r, const char* function) const {
        if (auto* n = std::get_if<KeyExpression::Number>(&r)) return n->value;
        unsupported(std::string(function) + " erwartet eine Zahl");
    }

    Result field(const Field& f) const {
        if (table.isNullIn(record, f)) return KeyExpression::Null{};
        const auto* p = record.data() + f.offset;
        switch (f.type) {
            case FieldType::Character: return std::string(reinterpret_cast<const char*>(p), f.length);
            case FieldType::Varchar:
            case FieldType::Varbinary: {
                const Value v = table.value(record, f);
                if (auto* s = std::get_if<std::string>(&v)) return table.codePage().fromUtf8(*s);
                const Bytes& b = std::get<Bytes>(v);
                return std::string(b.begin(), b.end());
            }
            case FieldType::Integer:
                return KeyExpression::Number{static_cast<double>(static_cast<std::int32_t>(readLE32(p))), true};
            case FieldType::Numeric: case FieldType::Float: case FieldType::Double: {
                const Value v = table.value(record, f);
                if (auto* i = std::get_if<std::int64_t>(&v)) return KeyExpression::Number{static_cast<double>(*i), false};
                if (auto* d = std::get_if<double>(&v)) return KeyExpression::Number{*d, false};
                return KeyExpression::Null{};
            }
            case FieldType::Currency:
                return KeyExpression::Number{static_cast<double>(static_cast<std::int64_t>(readLE64(p))) / 10000.0, false};
            case FieldType::Date: return KeyExpression::DateValue{julianOf(std::get<Date>(table.value(record, f))), false};
            case FieldType::DateTime: {
                const auto t = std::get<DateTime>(table.value(record, f));
                const double day = julianOf(t.date);
                return KeyExpression::DateValue{day == 0 ? 0.0 : day + t.milliseconds / 86'400'000.0, true};
            }
            case FieldType::Logical: {
                const Value v = table.value(record, f);
                if (auto* b = std::get_if<bool>(&v)) return *b;
                return KeyExpression::Null{};
            }
            default: unsupported("das Feld " + f.name + " hat einen Typ ohne Indexschlüssel");
        }
    }

    Result call(const Node& n) const {
        std::vector<Result> args;
        for (const auto& c : n.children) args.push_back(eval(*c));
        const auto arity = [&](std::size_t low, std::size_t high) {
            if (args.size() < low || args.size() > high) unsupported(n.function + "() mit falscher Argumentzahl");
        };
        const std::string& f = n.function;
        if (f == "deleted") {
            arity(0, 0);
            return Table::isDeleted(record);
        }
        if (f == "upper" || f == "lower") {
            arity(1, 1);
            std::string s = textOf(args[0], "UPPER/LOWER");
            const bool ansi = table.codePageMark() == 0x03 || table.codePageMark() == 0x00;
            for (auto& c : s) {
                const auto u = static_cast<unsigned char>(c);
                if (u >= 0x80 && !ansi) unsupported("Groß-/Kleinschreibung in der Codepage der Tabelle");
                c = static_cast<char>(f == "upper" ? upperAnsi(u) : lowerAnsi(u));
            }
            return s;
        }
        if (f == "str") {
            arity(1, 3);
            const double v = numberOf(args[0], "STR");
            const int length = args.size() > 1 ? static_cast<int>(numberOf(args[1], "STR")) : 10;
            const int decimals = args.size() > 2 ? static_cast<int>(numberOf(args[2], "STR")) : 0;
            if (length < 1 || length > 255 || decimals < 0 || decimals > 18) unsupported("STR() mit dieser Länge");
            char buf[512];
            std::snprintf(buf, sizeof buf, "%*.*f", length, decimals, v);
            std::string s = buf;
            if (static_cast<int>(s.size()) > length) s.assign(static_cast<std::size_t>(length), '*');
            return s;
        }
        if (f == "dtos" || f == "ttoc") {
            arity(f == "dtos" ? 1 : 2, f == "dtos" ? 1 : 2);
            if (f == "ttoc" && numberOf(args[1], "TTOC") != 1) unsupported("TTOC() nur mit 1");
            const auto* d = std::get_if<KeyExpression::DateValue>(&args[0]);
            if (!d) unsupported(f + "() erwartet ein Datum");
            const std::size_t width = f == "dtos" ? 8 : 14;
            if (d->julian == 0) return std::string(width, ' ');
            const auto day = static_cast<std::int32_t>(std::floor(d->julian));
            const Date date = dateFromJulianDay(day);
            const long seconds = std::lround((d->julian - day) * 86400.0);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d%02ld%02ld%02ld", date.year, date.month, date.day,
                          seconds / 3600, seconds / 60 % 60, seconds % 60);
            return std::string(buf, width);
        }
        if (f == "alltrim" || f == "ltrim" || f == "rtrim" || f == "trim") {
            arity(1, 1);
            std::string s = textOf(args[0], "TRIM");
            if (f != "ltrim") s.erase(s.find_last_not_of(' ') + 1);
            if (f == "alltrim" || f == "ltrim") s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
            return s;
        }
        if (f == "left") {
            arity(2, 2);
            const auto n2 = static_cast<std::size_t>(std::max(0.0, numberOf(args[1], "LEFT")));
            return textOf(args[0], "LEFT").substr(0, n2);
        }
        if (f == "padr") {
            arity(2, 3);
            std::string s = textOf(args[0], "PADR");
            const auto width = static_cast<std::size_t>(std::max(0.0, numberOf(args[1], "PADR")));
            const char fill = args.size() > 2 && !textOf(args[2], "PADR").empty() ? textOf(args[2], "PADR")[0] : ' ';
            s.resize(width, fill);
            return s;
        }
        if (f == "bintoc") {
            arity(1, 2);
            const double v = numberOf(args[0], "BINTOC");
            const int size = args.size() > 1 ? static_cast<int>(numberOf(args[1], "BINTOC")) : 4;
            if (size != 1 && size != 2 && size != 4) unsupported("BINTOC() mit dieser Größe");
            const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) ^ (1u << (8 * size - 1));
            std::string s;
            for (int i = size - 1; i >= 0; --i) s += static_cast<char>(bits >> (8 * i));
            return s;
        }
        unsupported("die Funktion " + f + "()");
    }

    Result eval(const Node& n) const {
        switch (n.kind) {
            case Kind::Field: return field(*n.field);
            case Kind::Literal: return n.literal;
            case Kind::Call: return call(n);
            case Kind::Not: {
                const Result r = eval(*n.children[0]);
                if (auto* b = std::get_if<bool>(&r)) return !*b;
                unsupported(".NOT. erwartet einen Wahrheitswert");
            }
            case Kind::Concat: {
                std::string s;
                for (const auto& c : n.children) {
                    const Result r = eval(*c);
                    if (std::holds_alternative<KeyExpression::Null>(r)) return KeyExpression::Null{};
                    s += textOf(r, "+");
                }
                return s;
            }
        }
        return KeyExpression::Null{};
    }
};

// The bytes of a double that sort as the numbers do.
void orderedDouble(double v, std::uint8_t* out) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = (bits >> 63) ? ~bits : bits | (1ull << 63);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * (7 - i)));
}

}  // namespace

KeyExpression::Result KeyExpression::evaluate(const Bytes& record) const {
    if (!m_root) return Null{};
    return Evaluator{*m_table, record, m_text}.eval(*m_root);
}

Bytes encodeKey(const KeyExpression::Result& value, std::size_t keyLength, bool nullablePrefix) {
    Bytes key(keyLength, 0);
    std::uint8_t* out = key.data();
    std::size_t room = keyLength;
    if (nullablePrefix && room > 0) {
        if (std::holds_alternative<KeyExpression::Null>(value)) return key;
        *out++ = 0x80;
        --room;
    }
    if (auto* s = std::get_if<std::string>(&value)) {
        std::fill(out, out + room, ' ');
        std::memcpy(out, s->data(), std::min(room, s->size()));
    } else if (auto* n = std::get_if<KeyExpression::Number>(&value)) {
        if (n->integerField && room == 4) {
            const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(n->value)) ^ 0x80000000u;
            for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * (3 - i)));
        } else if (room >= 8) {
            orderedDouble(n->value, out);
        }
    } else if (auto* d = std::get_if<KeyExpression::DateValue>(&value)) {
        if (room >= 8) orderedDouble(d->julian, out);
    } else if (auto* b = std::get_if<bool>(&value)) {
        if (room >= 1) out[0] = *b ? 'T' : 'F';
    }
    return key;
}

}  // namespace kimset::dbf
