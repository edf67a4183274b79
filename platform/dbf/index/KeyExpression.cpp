#include "dbf/index/KeyExpression.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dbf/index/IndexTag.h"
#include "dbf/table/Table.h"
#include "dbf/text/BinaryText.h"
#include "dbf/text/Text.h"

namespace kimset::dbf {

namespace {

using Result = KeyExpression::Result;
using Number = KeyExpression::Number;
using DateValue = KeyExpression::DateValue;
using NullValue = KeyExpression::Null;

// What a subexpression yields, known before any record is read. Null is the
// type of the literal .NULL., which fits wherever any other type does.
enum class Type { Null, Text, Numeric, Date, DateTime, Logical };

enum class Kind { Field, Literal, Call, Not, Negate, And, Or, Compare, Arithmetic };

enum class Op {
    Equal,  // SET EXACT OFF: up to the end of the right operand
    Exact,
    NotEqual,
    Less,
    Greater,
    LessEqual,
    GreaterEqual,
    Contained,
    Add,
    Subtract,
    Multiply,
    Divide,
    Modulo,
    Power,
};

enum class Function {
    Alltrim,
    Bintoc,
    Chr,
    Day,
    Deleted,
    Dtoc,
    Dtos,
    Empty,
    Iif,
    Isnull,
    Left,
    Lower,
    Ltrim,
    Month,
    Nvl,
    Padc,
    Padl,
    Padr,
    Right,
    Rtrim,
    Str,
    Substr,
    Trim,
    Ttoc,
    Upper,
    Val,
    Year
};

struct FunctionInfo {
    std::string_view name;
    Function function;
    std::size_t minArgs;
    std::size_t maxArgs;
};

constexpr FunctionInfo kFunctions[] = {
    {"alltrim", Function::Alltrim, 1, 1}, {"bintoc", Function::Bintoc, 1, 2},
    {"chr", Function::Chr, 1, 1},         {"day", Function::Day, 1, 1},
    {"deleted", Function::Deleted, 0, 0}, {"dtoc", Function::Dtoc, 2, 2},
    {"dtos", Function::Dtos, 1, 1},       {"empty", Function::Empty, 1, 1},
    {"iif", Function::Iif, 3, 3},         {"isnull", Function::Isnull, 1, 1},
    {"left", Function::Left, 2, 2},       {"lower", Function::Lower, 1, 1},
    {"ltrim", Function::Ltrim, 1, 1},     {"month", Function::Month, 1, 1},
    {"nvl", Function::Nvl, 2, 2},         {"padc", Function::Padc, 2, 3},
    {"padl", Function::Padl, 2, 3},       {"padr", Function::Padr, 2, 3},
    {"right", Function::Right, 2, 2},     {"rtrim", Function::Rtrim, 1, 1},
    {"str", Function::Str, 1, 3},         {"substr", Function::Substr, 2, 3},
    {"trim", Function::Trim, 1, 1},       {"ttoc", Function::Ttoc, 2, 2},
    {"upper", Function::Upper, 1, 1},     {"val", Function::Val, 1, 1},
    {"year", Function::Year, 1, 1},
};

// FoxPro accepts a function by its full name or by any unambiguous
// abbreviation of four letters or more (ALLT, SUBS, UPPE, ...).
const FunctionInfo* findFunction(const std::string& name) {
    for (const auto& f : kFunctions)
        if (f.name == name) return &f;
    if (name.size() < 4) return nullptr;
    const FunctionInfo* found = nullptr;
    for (const auto& f : kFunctions) {
        if (f.name.substr(0, name.size()) != name) continue;
        if (found) return nullptr;
        found = &f;
    }
    return found;
}

const char* typeName(Type t) {
    switch (t) {
        case Type::Null:
            return ".NULL.";
        case Type::Text:
            return "Text";
        case Type::Numeric:
            return "Zahl";
        case Type::Date:
            return "Datum";
        case Type::DateTime:
            return "Datum mit Uhrzeit";
        case Type::Logical:
            return "Wahrheitswert";
    }
    return "?";
}

}  // namespace

struct KeyExpression::Node {
    Kind kind;
    Type type = Type::Null;
    const Field* field = nullptr;
    Result literal;
    Function function{};
    Op op{};
    std::vector<std::unique_ptr<Node>> children;
};

namespace {

using Node = KeyExpression::Node;
using NodePtr = std::unique_ptr<Node>;

[[noreturn]] void refuse(const std::string& text, const std::string& why) {
    throw UnsupportedExpression("Der Indexausdruck „" + text + "“ wird nicht unterstützt: " + why +
                                ".");
}

bool fits(Type actual, std::initializer_list<Type> allowed) {
    return actual == Type::Null ||
           std::find(allowed.begin(), allowed.end(), actual) != allowed.end();
}

// Recursive descent over the expression text, FoxPro's precedence from the
// loosest: .OR., .AND., .NOT., comparisons, + -, * / %, ^ **, unary minus.
// Every node gets its type here, so a mismatch is refused before any record
// is read.
class Parser {
  public:
    Parser(const std::string& text, const Table& table, std::vector<const Field*>& fields,
           bool& usesDeleted)
        : m_text(text), m_table(table), m_fields(fields), m_usesDeleted(usesDeleted) {}

    NodePtr parse() {
        skipBlanks();
        if (atEnd()) return nullptr;
        auto node = orExpression();
        skipBlanks();
        if (!atEnd()) unsupported("unerwartetes „" + m_text.substr(m_pos, 1) + "“");
        return node;
    }

  private:
    [[noreturn]] void unsupported(const std::string& why) const { refuse(m_text, why); }
    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    void skipBlanks() {
        while (!atEnd() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    }
    bool startsWith(std::size_t at, std::string_view token) const {
        return m_text.size() - std::min(at, m_text.size()) >= token.size() &&
               equalsIgnoringCase(std::string_view(m_text).substr(at, token.size()), token);
    }
    bool take(std::string_view token) {
        skipBlanks();
        if (!startsWith(m_pos, token)) return false;
        m_pos += token.size();
        return true;
    }
    std::string identifier() {
        const std::size_t start = m_pos;
        while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_'))
            ++m_pos;
        return toLower(std::string_view(m_text).substr(start, m_pos - start));
    }

    static NodePtr make(Kind kind, Type type) {
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->type = type;
        return n;
    }
    static NodePtr literal(Result value, Type type) {
        auto n = make(Kind::Literal, type);
        n->literal = std::move(value);
        return n;
    }
    NodePtr binary(Kind kind, Op op, Type type, NodePtr a, NodePtr b) const {
        auto n = make(kind, type);
        n->op = op;
        n->children.push_back(std::move(a));
        n->children.push_back(std::move(b));
        return n;
    }
    void requireLogical(const Node& n, const char* what) const {
        if (!fits(n.type, {Type::Logical}))
            unsupported(std::string(what) + " erwartet einen Wahrheitswert, nicht " +
                        typeName(n.type));
    }

    // Index expressions are at most a few hundred characters; deeper nesting
    // than this is damage, and must not exhaust the stack.
    struct Nesting {
        explicit Nesting(Parser& p) : parser(p) {
            if (++parser.m_depth > 200) parser.unsupported("zu tief geschachtelt");
        }
        ~Nesting() { --parser.m_depth; }
        Parser& parser;
    };

    NodePtr orExpression() {
        const Nesting nesting(*this);
        auto left = andExpression();
        while (take(".OR.")) {
            auto right = andExpression();
            requireLogical(*left, ".OR.");
            requireLogical(*right, ".OR.");
            left = binary(Kind::Or, Op::Equal, Type::Logical, std::move(left), std::move(right));
        }
        return left;
    }

    NodePtr andExpression() {
        auto left = notExpression();
        while (take(".AND.")) {
            auto right = notExpression();
            requireLogical(*left, ".AND.");
            requireLogical(*right, ".AND.");
            left = binary(Kind::And, Op::Equal, Type::Logical, std::move(left), std::move(right));
        }
        return left;
    }

    bool takeNot() {
        skipBlanks();
        if (peek() == '!' && peek(1) != '=') {
            ++m_pos;
            return true;
        }
        return take(".NOT.");
    }

    NodePtr notExpression() {
        const Nesting nesting(*this);
        if (!takeNot()) return comparison();
        auto operand = notExpression();
        requireLogical(*operand, ".NOT.");
        auto n = make(Kind::Not, Type::Logical);
        n->children.push_back(std::move(operand));
        return n;
    }

    bool comparisonOperator(Op& op) {
        // Longer spellings first: "==" before "=", "<=" before "<".
        static constexpr std::pair<std::string_view, Op> kOperators[] = {
            {"==", Op::Exact},        {"=>", Op::GreaterEqual}, {"=<", Op::LessEqual},
            {"!=", Op::NotEqual},     {"<>", Op::NotEqual},     {"<=", Op::LessEqual},
            {">=", Op::GreaterEqual}, {"=", Op::Equal},         {"#", Op::NotEqual},
            {"<", Op::Less},          {">", Op::Greater},       {"$", Op::Contained},
        };
        for (const auto& [token, value] : kOperators) {
            if (take(token)) {
                op = value;
                return true;
            }
        }
        return false;
    }

    NodePtr comparison() {
        auto left = additive();
        Op op;
        while (comparisonOperator(op)) {
            auto right = additive();
            const Type a = left->type == Type::Null ? right->type : left->type;
            const Type b = right->type == Type::Null ? left->type : right->type;
            if (a != b)
                unsupported(std::string("Vergleich von ") + typeName(a) + " mit " + typeName(b));
            if (op == Op::Contained && !fits(a, {Type::Text})) unsupported("$ erwartet Text");
            left = binary(Kind::Compare, op, Type::Logical, std::move(left), std::move(right));
        }
        return left;
    }

    NodePtr arithmetic(Op op, NodePtr left, NodePtr right) const {
        const Type a = left->type, b = right->type;
        Type result = Type::Null;
        const bool sum = op == Op::Add || op == Op::Subtract;
        const auto isDate = [](Type t) { return t == Type::Date || t == Type::DateTime; };
        if (a == Type::Null || b == Type::Null) {
            result = a == Type::Null ? b : a;
            if (result == Type::Logical) unsupported("Rechnen mit Wahrheitswerten");
        } else if (a == Type::Numeric && b == Type::Numeric) {
            result = Type::Numeric;
        } else if (sum && a == Type::Text && b == Type::Text) {
            result = Type::Text;
        } else if (sum && isDate(a) && b == Type::Numeric) {
            result = a;
        } else if (op == Op::Add && a == Type::Numeric && isDate(b)) {
            result = b;
        } else if (op == Op::Subtract && isDate(a) && a == b) {
            result = Type::Numeric;
        } else {
            unsupported(std::string("Rechnen mit ") + typeName(a) + " und " + typeName(b));
        }
        return binary(Kind::Arithmetic, op, result, std::move(left), std::move(right));
    }

    NodePtr additive() {
        auto left = multiplicative();
        for (;;) {
            skipBlanks();
            Op op;
            if (take("+"))
                op = Op::Add;
            else if (peek() == '-' && peek(1) != '>' && take("-"))
                op = Op::Subtract;
            else
                return left;
            left = arithmetic(op, std::move(left), multiplicative());
        }
    }

    NodePtr multiplicative() {
        auto left = power();
        for (;;) {
            skipBlanks();
            Op op;
            if (peek() == '*' && peek(1) != '*' && take("*"))
                op = Op::Multiply;
            else if (take("/"))
                op = Op::Divide;
            else if (take("%"))
                op = Op::Modulo;
            else
                return left;
            left = arithmetic(op, std::move(left), power());
        }
    }

    NodePtr power() {
        auto left = unary();
        while (take("**") || take("^")) left = arithmetic(Op::Power, std::move(left), unary());
        return left;
    }

    NodePtr unary() {
        const Nesting nesting(*this);
        skipBlanks();
        if (peek() == '-' || peek() == '+') {
            const bool negate = peek() == '-';
            ++m_pos;
            auto operand = unary();
            if (!fits(operand->type, {Type::Numeric}))
                unsupported("Vorzeichen vor " + std::string(typeName(operand->type)));
            if (!negate) return operand;
            auto n = make(Kind::Negate, Type::Numeric);
            n->children.push_back(std::move(operand));
            return n;
        }
        return primary();
    }

    NodePtr number() {
        const std::size_t start = m_pos;
        while (std::isdigit(static_cast<unsigned char>(peek()))) ++m_pos;
        // "1.AND." is the number 1 and an operator; a point belongs to the
        // number only when a digit follows.
        if (peek() == '.' && std::isdigit(static_cast<unsigned char>(peek(1)))) {
            ++m_pos;
            while (std::isdigit(static_cast<unsigned char>(peek()))) ++m_pos;
        }
        return literal(
            Number{std::strtod(m_text.substr(start, m_pos - start).c_str(), nullptr), false},
            Type::Numeric);
    }

    NodePtr dateLiteral() {
        const auto end = m_text.find('}', m_pos);
        if (end == std::string::npos) unsupported("„}“ fehlt");
        const std::string inside = m_text.substr(m_pos + 1, end - m_pos - 1);
        m_pos = end + 1;
        std::string compact = inside;
        compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
        if (compact.empty() || compact == "//" || compact == "..")
            return literal(DateValue{0, false}, Type::Date);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0, usedTime = 0;
        const auto start = inside.find_first_not_of(' ');
        const std::string text = inside.substr(start, inside.find_last_not_of(' ') + 1 - start);
        if (std::sscanf(text.c_str(), "^%d-%d-%d%n", &y, &mo, &d, &used) == 3) {
            const Date date{y, mo, d};
            if (!isValidDate(date)) unsupported("ungültiges Datum {" + inside + "}");
            const double day = julianDayFromDate(date);
            if (static_cast<std::size_t>(used) == text.size())
                return literal(DateValue{day, false}, Type::Date);
            if (std::sscanf(text.c_str() + used, " %d:%d:%d%n", &h, &mi, &s, &usedTime) == 3 &&
                static_cast<std::size_t>(used + usedTime) == text.size() && h >= 0 && h < 24 &&
                mi >= 0 && mi < 60 && s >= 0 && s < 60)
                return literal(DateValue{day + (h * 3600 + mi * 60 + s) / 86400.0, true},
                               Type::DateTime);
        }
        // Other spellings depend on SET DATE.
        unsupported("das Datum {" + inside + "} hängt von Einstellungen ab");
    }

    NodePtr primary() {
        skipBlanks();
        if (atEnd()) unsupported("unerwartetes Ende");
        const char c = peek();
        if (c == '(') {
            ++m_pos;
            auto inner = orExpression();
            if (!take(")")) unsupported("„)“ fehlt");
            return inner;
        }
        if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const auto end = m_text.find(close, m_pos + 1);
            if (end == std::string::npos) unsupported("Zeichenkette ohne Ende");
            auto n = literal(m_text.substr(m_pos + 1, end - m_pos - 1), Type::Text);
            m_pos = end + 1;
            return n;
        }
        if (c == '{') return dateLiteral();
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && std::isdigit(static_cast<unsigned char>(peek(1)))))
            return number();
        if (take(".NULL.")) return literal(NullValue{}, Type::Null);
        if (takeNot()) {
            auto operand = notExpression();
            requireLogical(*operand, ".NOT.");
            auto n = make(Kind::Not, Type::Logical);
            n->children.push_back(std::move(operand));
            return n;
        }
        static constexpr std::pair<std::string_view, bool> kLogicals[] = {
            {".T.", true}, {".F.", false}, {".Y.", true}, {".N.", false}};
        for (const auto& [token, value] : kLogicals) {
            if (take(token)) return literal(value, Type::Logical);
        }
        return name();
    }

    bool logicalOperatorAt(std::size_t at) const {
        return startsWith(at, ".AND.") || startsWith(at, ".OR.") || startsWith(at, ".NOT.");
    }

    NodePtr name() {
        std::string word = identifier();
        if (word.empty()) unsupported("unerwartetes „" + std::string(1, peek()) + "“");
        std::string alias;
        // alias.field and alias->field name the field after the alias.
        if (startsWith(m_pos, "->") ||
            (peek() == '.' && std::isalpha(static_cast<unsigned char>(peek(1))) &&
             !logicalOperatorAt(m_pos))) {
            m_pos += peek() == '.' ? 1 : 2;
            alias = word;
            word = identifier();
            if (word.empty()) unsupported("nach „" + alias + "“ fehlt der Feldname");
        }
        if (alias == "m") unsupported("die Speichervariable „" + word + "“");
        skipBlanks();
        if (peek() == '(') {
            ++m_pos;
            return call(alias.empty() ? word : alias + "." + word);
        }
        const Field* field = m_table.findFieldByLongName(word);
        if (!field) unsupported("das Feld „" + word + "“ gibt es nicht");
        Type type;
        switch (field->type) {
            case FieldType::Character:
            case FieldType::Varchar:
            case FieldType::Varbinary:
            case FieldType::Memo:
                type = Type::Text;
                break;
            case FieldType::Numeric:
            case FieldType::Float:
            case FieldType::Integer:
            case FieldType::Double:
            case FieldType::Currency:
                type = Type::Numeric;
                break;
            case FieldType::Date:
                type = Type::Date;
                break;
            case FieldType::DateTime:
                type = Type::DateTime;
                break;
            case FieldType::Logical:
                type = Type::Logical;
                break;
            default:
                unsupported("das Feld " + field->name +
                            " hat einen Typ, mit dem nicht gerechnet wird");
        }
        if (std::find(m_fields.begin(), m_fields.end(), field) == m_fields.end())
            m_fields.push_back(field);
        auto n = make(Kind::Field, type);
        n->field = field;
        return n;
    }

    NodePtr call(const std::string& word) {
        const FunctionInfo* info = findFunction(word);
        if (!info) unsupported("die Funktion " + word + "()");
        auto n = make(Kind::Call, Type::Null);
        n->function = info->function;
        if (!take(")")) {
            do n->children.push_back(orExpression());
            while (take(","));
            if (!take(")")) unsupported("„)“ fehlt");
        }
        const auto& args = n->children;
        const std::string name(info->name);
        if (args.size() < info->minArgs || args.size() > info->maxArgs)
            unsupported(name + "() mit " + std::to_string(args.size()) + " Argumenten");
        const auto expect = [&](std::size_t i, std::initializer_list<Type> allowed) {
            if (!fits(args[i]->type, allowed))
                unsupported(name + "() erwartet an Stelle " + std::to_string(i + 1) + " nicht " +
                            typeName(args[i]->type));
        };
        const auto sameType = [&](std::size_t i, std::size_t j) {
            const Type a = args[i]->type, b = args[j]->type;
            if (a != Type::Null && b != Type::Null && a != b)
                unsupported(name + "() mit " + typeName(a) + " und " + typeName(b));
            return a == Type::Null ? b : a;
        };
        const auto literalOne = [&](std::size_t i) {
            const auto* value = std::get_if<Number>(&args[i]->literal);
            if (args[i]->kind != Kind::Literal || !value || value->value != 1)
                unsupported(
                    name +
                    "() nur mit 1 als zweitem Argument, sonst hängt es von Einstellungen ab");
        };
        switch (info->function) {
            case Function::Alltrim:
            case Function::Ltrim:
            case Function::Rtrim:
            case Function::Trim:
            case Function::Upper:
            case Function::Lower:
                expect(0, {Type::Text});
                n->type = Type::Text;
                break;
            case Function::Bintoc:
            case Function::Chr:
                for (std::size_t i = 0; i < args.size(); ++i) expect(i, {Type::Numeric});
                n->type = Type::Text;
                break;
            case Function::Day:
            case Function::Month:
            case Function::Year:
                expect(0, {Type::Date, Type::DateTime});
                n->type = Type::Numeric;
                break;
            case Function::Deleted:
                m_usesDeleted = true;
                n->type = Type::Logical;
                break;
            case Function::Dtoc:
            case Function::Ttoc:
                expect(0, {Type::Date, Type::DateTime});
                literalOne(1);
                n->type = Type::Text;
                break;
            case Function::Dtos:
                expect(0, {Type::Date, Type::DateTime});
                n->type = Type::Text;
                break;
            case Function::Empty:
            case Function::Isnull:
                n->type = Type::Logical;
                break;
            case Function::Iif:
                expect(0, {Type::Logical});
                n->type = sameType(1, 2);
                break;
            case Function::Nvl:
                n->type = sameType(0, 1);
                break;
            case Function::Left:
            case Function::Right:
                expect(0, {Type::Text});
                expect(1, {Type::Numeric});
                n->type = Type::Text;
                break;
            case Function::Padc:
            case Function::Padl:
            case Function::Padr:
                // Other types than text are padded as ? shows them, which
                // depends on settings.
                expect(0, {Type::Text});
                expect(1, {Type::Numeric});
                if (args.size() > 2) expect(2, {Type::Text});
                n->type = Type::Text;
                break;
            case Function::Str:
                for (std::size_t i = 0; i < args.size(); ++i) expect(i, {Type::Numeric});
                n->type = Type::Text;
                break;
            case Function::Substr:
                expect(0, {Type::Text});
                for (std::size_t i = 1; i < args.size(); ++i) expect(i, {Type::Numeric});
                n->type = Type::Text;
                break;
            case Function::Val:
                expect(0, {Type::Text});
                n->type = Type::Numeric;
                break;
        }
        return n;
    }

    const std::string& m_text;
    const Table& m_table;
    std::vector<const Field*>& m_fields;
    bool& m_usesDeleted;
    std::size_t m_pos = 0;
    int m_depth = 0;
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
    // Text from the table's bytes or from a value the table decoded.
    std::string rawText(const Value& v, const Field& f) const {
        if (auto* s = std::get_if<std::string>(&v))
            return f.binary() ? binaryFromText(*s).value_or(std::string())
                              : table.codePage().fromUtf8(*s);
        if (auto* b = std::get_if<Bytes>(&v)) return std::string(b->begin(), b->end());
        return {};
    }

    Result field(const Field& f) const {
        if (table.isNullIn(record, f)) return NullValue{};
        const auto* p = record.data() + f.offset;
        switch (f.type) {
            case FieldType::Character:
                return std::string(reinterpret_cast<const char*>(p), f.length);
            case FieldType::Varchar:
            case FieldType::Varbinary:
            case FieldType::Memo:
                return rawText(table.value(record, f), f);
            case FieldType::Integer:
                return Number{static_cast<double>(static_cast<std::int32_t>(readLE32(p))), true};
            case FieldType::Numeric:
            case FieldType::Float:
            case FieldType::Double: {
                const Value v = table.value(record, f);
                if (auto* i = std::get_if<std::int64_t>(&v))
                    return Number{static_cast<double>(*i), false};
                if (auto* d = std::get_if<double>(&v)) return Number{*d, false};
                // Digits beyond 64 bits: FoxPro computes with the nearest real.
                if (auto* digits = std::get_if<std::string>(&v)) {
                    const double d = std::strtod(digits->c_str(), nullptr);
                    if (std::isfinite(d)) return Number{d, false};
                }
                unsupported("das Feld " + f.name + " enthält keine lesbare Zahl");
            }
            case FieldType::Currency:
                return Number{static_cast<double>(static_cast<std::int64_t>(readLE64(p))) / 10000.0,
                              false};
            case FieldType::Date:
                return DateValue{julianOfDate(std::get<Date>(table.value(record, f))), false};
            case FieldType::DateTime: {
                const auto t = std::get<DateTime>(table.value(record, f));
                const double day = julianOfDate(t.date);
                return DateValue{day == 0 ? 0.0 : day + t.milliseconds / 86'400'000.0, true};
            }
            case FieldType::Logical: {
                const Value v = table.value(record, f);
                if (auto* b = std::get_if<bool>(&v)) return *b;
                return NullValue{};
            }
            default:
                unsupported("das Feld " + f.name + " hat einen Typ, mit dem nicht gerechnet wird");
        }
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
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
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
        return std::strtod(number.c_str(), nullptr);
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
                const bool ansi = table.codePageMark() == 0x03 || table.codePageMark() == 0x00;
                for (auto& c : s) {
                    const auto u = static_cast<unsigned char>(c);
                    if (u >= 0x80 && !ansi)
                        unsupported("Groß-/Kleinschreibung in der Codepage der Tabelle");
                    c = static_cast<char>(n.function == Function::Upper ? upperAnsi(u)
                                                                        : lowerAnsi(u));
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
                return pad(n.function, textOf(args[0]), wholeNumber(args[1], "PAD"),
                           args.size() > 2 ? textOf(args[2]) : std::string(" "));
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

// The bytes of a double that sort as the numbers do.
void orderedDouble(double v, std::uint8_t* out) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = (bits >> 63) ? ~bits : bits | (1ull << 63);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * (7 - i)));
}

}  // namespace

KeyExpression::KeyExpression(std::string text, const Table& table)
    : m_text(std::move(text)), m_table(&table) {
    m_root = Parser(m_text, table, m_fields, m_usesDeleted).parse();
}
KeyExpression::~KeyExpression() = default;
KeyExpression::KeyExpression(KeyExpression&&) noexcept = default;

KeyExpression::Result KeyExpression::evaluate(const Bytes& record) const {
    if (!m_root) return Null{};
    return Evaluator{*m_table, record, m_text}.eval(*m_root);
}

Bytes encodeKey(const KeyExpression::Result& value, std::size_t keyLength, bool nullablePrefix) {
    Bytes key(keyLength, 0);
    encodeKey(value, keyLength, nullablePrefix, key.data());
    return key;
}

void encodeKey(const KeyExpression::Result& value, std::size_t keyLength, bool nullablePrefix,
               std::uint8_t* out) {
    const auto mismatch = [&](const char* what) {
        throw UnsupportedExpression("Ein Indexschlüssel von " + std::to_string(keyLength) +
                                    " Bytes kann nicht " + what + " sein.");
    };
    std::fill_n(out, keyLength, 0);
    std::size_t room = keyLength;
    if (nullablePrefix && room > 0) {
        if (std::holds_alternative<KeyExpression::Null>(value)) return;
        *out++ = 0x80;
        --room;
    }
    if (auto* s = std::get_if<std::string>(&value)) {
        std::fill(out, out + room, ' ');
        std::memcpy(out, s->data(), std::min(room, s->size()));
    } else if (auto* n = std::get_if<KeyExpression::Number>(&value)) {
        // A 4-byte number key is an integer key, whichever branch of an
        // IIF() or NVL() gave the value.
        if (room == 4) {
            if (n->value != std::floor(n->value) || n->value < INT32_MIN || n->value > INT32_MAX)
                throw UnsupportedExpression("Der Wert " + std::to_string(n->value) +
                                            " passt nicht in einen ganzzahligen Indexschlüssel.");
            const auto bits =
                static_cast<std::uint32_t>(static_cast<std::int32_t>(n->value)) ^ 0x80000000u;
            for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * (3 - i)));
        } else {
            if (room != 8) mismatch("eine Zahl");
            orderedDouble(n->value, out);
        }
    } else if (auto* d = std::get_if<KeyExpression::DateValue>(&value)) {
        if (room != 8) mismatch("ein Datum");
        orderedDouble(d->julian, out);
    } else if (auto* b = std::get_if<bool>(&value)) {
        if (room != 1) mismatch("ein Wahrheitswert");
        out[0] = *b ? 'T' : 'F';
    }
}

std::optional<TagInputs> tagInputs(const IndexTag& tag, const Table& table) {
    TagInputs inputs;
    try {
        for (const auto* text : {&tag.keyExpression, &tag.forExpression}) {
            const KeyExpression expression(*text, table);
            for (const Field* field : expression.fields())
                if (std::find(inputs.fields.begin(), inputs.fields.end(), field) ==
                    inputs.fields.end())
                    inputs.fields.push_back(field);
            inputs.deleted = inputs.deleted || expression.usesDeleted();
        }
    } catch (const UnsupportedExpression&) {
        return std::nullopt;
    }
    return inputs;
}

}  // namespace kimset::dbf
