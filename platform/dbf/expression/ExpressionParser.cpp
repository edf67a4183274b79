/*
 * Turns the text of an index expression into a tree of typed nodes, or throws
 * UnsupportedExpression as soon as something cannot be read or typed. Control runs down a chain of
 * parser methods, one per level of precedence, and starts again at the top for brackets and
 * function arguments; finished subtrees travel back up and are checked by the method that joins
 * them. The methods share one read position that only moves forward, so each alternative is
 * decided by looking ahead and not by going back. Along the way the parser reports to its caller
 * which fields the expression reads and whether it calls DELETED().
 */
#include "platform/dbf/expression/ExpressionParser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/core/NumberText.h"
#include "platform/dbf/table/Table.h"

namespace kimset::dbf {

using namespace expression;

namespace {

using Result = KeyExpression::Result;
using Number = KeyExpression::Number;
using DateValue = KeyExpression::DateValue;
using NullValue = KeyExpression::Null;
using Node = KeyExpression::Node;
using NodePtr = std::unique_ptr<Node>;

// One callable function. Both argument limits are inclusive, and call() enforces them before it
// looks at any argument.
struct FunctionInfo {
    std::string_view name;
    Function function;
    std::size_t minArgs;
    std::size_t maxArgs;
};

// Names must be lower case, because identifier() lowers the word before it is looked up. The order
// of rows does not matter: findFunction() tries full names first and then scans the whole table
// for abbreviations.
constexpr FunctionInfo kFunctions[] = {
    {"alltrim", Function::Alltrim, 1, 1},
    {"bintoc", Function::Bintoc, 1, 2},
    {"chr", Function::Chr, 1, 1},
    {"day", Function::Day, 1, 1},
    {"deleted", Function::Deleted, 0, 0},
    {"dtoc", Function::Dtoc, 2, 2},
    {"dtos", Function::Dtos, 1, 1},
    {"empty", Function::Empty, 1, 1},
    {"iif", Function::Iif, 3, 3},
    {"isnull", Function::Isnull, 1, 1},
    {"left", Function::Left, 2, 2},
    {"lower", Function::Lower, 1, 1},
    {"ltrim", Function::Ltrim, 1, 1},
    {"month", Function::Month, 1, 1},
    {"nvl", Function::Nvl, 2, 2},
    {"padc", Function::Padc, 2, 3},
    {"padl", Function::Padl, 2, 3},
    {"padr", Function::Padr, 2, 3},
    {"right", Function::Right, 2, 2},
    {"rtrim", Function::Rtrim, 1, 1},
    {"str", Function::Str, 1, 3},
    {"substr", Function::Substr, 2, 3},
    {"transform", Function::Transform, 1, 2},
    {"trim", Function::Trim, 1, 1},
    {"ttoc", Function::Ttoc, 2, 2},
    {"upper", Function::Upper, 1, 1},
    {"val", Function::Val, 1, 1},
    {"year", Function::Year, 1, 1},
};

// FoxPro accepts a function by its full name or by any unambiguous
// abbreviation of four letters or more (ALLT, SUBS, UPPE, ...).
const FunctionInfo* findFunction(const std::string& name) {
    // Full names go first, since names such as STR, VAL or DAY are shorter than the four letters
    // an abbreviation needs.
    for (const auto& f : kFunctions)
        if (f.name == name) return &f;
    if (name.size() < 4) return nullptr;
    const FunctionInfo* found = nullptr;
    for (const auto& f : kFunctions) {
        if (f.name.substr(0, name.size()) != name) continue;
        // A second match makes the abbreviation ambiguous, which counts as unknown. "subs" matches
        // only "substr" and is found. A word longer than a name never matches it, as substr() then
        // yields just the shorter name.
        if (found) return nullptr;
        found = &f;
    }
    return found;
}

// Null passes whatever is allowed, so a caller that needs a concrete type afterwards has to deal
// with Null itself.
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
    // Keeps references to all four arguments, so they must outlive the parser. fields and
    // usesDeleted are outputs.
    Parser(const std::string& text, const Table& table, std::vector<const Field*>& fields,
           bool& usesDeleted)
        : m_text(text), m_table(table), m_fields(fields), m_usesDeleted(usesDeleted) {}

    // Yields null for an empty or blank text, which is not an error. Otherwise exactly one
    // expression must use up the text: in "a b" the field a is parsed and the leftover b is
    // refused.
    NodePtr parse() {
        skipBlanks();
        if (atEnd()) return nullptr;
        auto node = orExpression();
        skipBlanks();
        if (!atEnd()) unsupported("unerwartetes „" + m_text.substr(m_pos, 1) + "“");
        return node;
    }

  private:
    // Being noreturn, it lets dateLiteral() end without a return and lets the default case in
    // name() leave the type unset.
    [[noreturn]] void unsupported(const std::string& why) const { refuse(m_text, why); }
    bool atEnd() const { return m_pos >= m_text.size(); }
    // Past the end this gives '\0', so callers may look ahead without checking the length first.
    char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    void skipBlanks() {
        while (!atEnd() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    }
    // Compares without regard to case, so ".and." matches ".AND.". The min() keeps the unsigned
    // subtraction from wrapping when `at` lies beyond the end.
    bool startsWith(std::size_t at, std::string_view token) const {
        return m_text.size() - std::min(at, m_text.size()) >= token.size() &&
               equalsIgnoringCase(std::string_view(m_text).substr(at, token.size()), token);
    }
    // Blanks are skipped even when the token is not found; otherwise the position stays. What
    // follows the token is not examined, so a caller must try "==" before "=".
    bool take(std::string_view token) {
        skipBlanks();
        if (!startsWith(m_pos, token)) return false;
        m_pos += token.size();
        return true;
    }
    // Returns the word in lower case, or an empty string if no letter, digit or underscore stands
    // here. It does not skip blanks, so the caller must already be at the word.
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
    // The left operand becomes child 0 and the right one child 1. decimals stays at -1, so the
    // result of a calculation has no certain text form: PADL(nr + 1, 5) is refused in call().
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
        // Counts how many calls are open, not how long the text is. One pair of brackets costs
        // three steps, through orExpression(), notExpression() and unary(): 65 pairs around a
        // field reach 198 and pass, 66 would reach 201 and are refused.
        explicit Nesting(Parser& p) : parser(p) {
            if (++parser.m_depth > 200) parser.unsupported("zu tief geschachtelt");
        }
        ~Nesting() { --parser.m_depth; }
        Parser& parser;
    };

    // Operands must be logical only once an operator is found. A single operand of any type passes
    // through unchanged, which is how a plain text or number key gets through this level.
    NodePtr orExpression() {
        const Nesting nesting(*this);
        auto left = andExpression();
        while (take(".OR.")) {
            auto right = andExpression();
            requireLogical(*left, ".OR.");
            requireLogical(*right, ".OR.");
            // Op has no value for OR or AND; Equal merely fills the slot, and the kind tells the
            // nodes apart.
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

    // An exclamation mark before "=" is the operator "!=" and is left for comparisonOperator().
    bool takeNot() {
        skipBlanks();
        if (peek() == '!' && peek(1) != '=') {
            ++m_pos;
            return true;
        }
        return take(".NOT.");
    }

    // Calls itself for repeated negations, and each one counts as a nesting step. The operand is a
    // whole comparison, so ".NOT. a = b" negates the result of a = b.
    NodePtr notExpression() {
        const Nesting nesting(*this);
        if (!takeNot()) return comparison();
        auto operand = notExpression();
        requireLogical(*operand, ".NOT.");
        auto n = make(Kind::Not, Type::Logical);
        n->children.push_back(std::move(operand));
        return n;
    }

    // Sets `op` only when it returns true.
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

    // Chains group from the left: in "a = b = c" the logical result of a = b is compared with c,
    // so c must be logical too.
    NodePtr comparison() {
        auto left = additive();
        Op op;
        while (comparisonOperator(op)) {
            auto right = additive();
            // An operand typed Null takes on the type of the other side, so .NULL. can be compared
            // with anything. Date and DateTime count as different types here, and comparing them
            // is refused.
            const Type a = left->type == Type::Null ? right->type : left->type;
            const Type b = right->type == Type::Null ? left->type : right->type;
            if (a != b)
                unsupported(std::string("Vergleich von ") + typeName(a) + " mit " + typeName(b));
            if (op == Op::Contained && !fits(a, {Type::Text})) unsupported("$ erwartet Text");
            left = binary(Kind::Compare, op, Type::Logical, std::move(left), std::move(right));
        }
        return left;
    }

    // Derives the result type from the operand types and the operator. The order of operands
    // matters for dates: date - number gives a date, while number - date matches no case and is
    // refused.
    NodePtr arithmetic(Op op, NodePtr left, NodePtr right) const {
        const Type a = left->type, b = right->type;
        Type result = Type::Null;
        const bool sum = op == Op::Add || op == Op::Subtract;
        const auto isDate = [](Type t) { return t == Type::Date || t == Type::DateTime; };
        // With .NULL. on one side the other side decides the type; with .NULL. on both sides the
        // result stays Null.
        if (a == Type::Null || b == Type::Null) {
            result = a == Type::Null ? b : a;
            if (result == Type::Logical) unsupported("Rechnen mit Wahrheitswerten");
        } else if (a == Type::Numeric && b == Type::Numeric) {
            result = Type::Numeric;
        } else if (sum && a == Type::Text && b == Type::Text) {
            result = Type::Text;
        } else if (sum && isDate(a) && b == Type::Numeric) {
            // Adding or subtracting a number keeps the type of the left side, so a DateTime stays
            // a DateTime.
            result = a;
        } else if (op == Op::Add && a == Type::Numeric && isDate(b)) {
            result = b;
        } else if (op == Op::Subtract && isDate(a) && a == b) {
            // The difference of two dates is a number, but only if both are Date or both are
            // DateTime.
            result = Type::Numeric;
        } else {
            unsupported(std::string("Rechnen mit ") + typeName(a) + " und " + typeName(b));
        }
        return binary(Kind::Arithmetic, op, result, std::move(left), std::move(right));
    }

    // Loops rather than calling itself on the right side, so 10 - 3 - 2 becomes (10 - 3) - 2. A
    // minus followed by ">" is not taken, because "->" belongs to an alias.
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

    // Groups from the left: 2 ^ 3 ^ 2 becomes (2 ^ 3) ^ 2, which is 64 and not 512. Operands come
    // from unary(), so a sign binds tighter than the power: -2 ^ 2 is (-2) ^ 2.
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
            // A plus sign leaves no node behind; the operand itself is returned.
            if (!negate) return operand;
            auto n = make(Kind::Negate, Type::Numeric);
            // A sign does not change the number of decimals, so PADL(-1.50, 8) stays as certain as
            // PADL(1.50, 8).
            n->decimals = operand->decimals;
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
        const std::string digits = m_text.substr(start, m_pos - start);
        auto n = literal(Number{parseDecimal(digits), false}, Type::Numeric);
        const auto point = digits.find('.');
        // Counts the digits after the point as written, trailing zeros included: "1.50" has length
        // 4 and its point at 1, which gives 2. "12" gives 0.
        n->decimals = point == std::string::npos ? 0 : static_cast<int>(digits.size() - point - 1);
        return n;
    }

    // Expects the position on the opening brace and leaves it behind the closing one.
    NodePtr dateLiteral() {
        const auto end = m_text.find('}', m_pos);
        if (end == std::string::npos) unsupported("„}“ fehlt");
        const std::string inside = m_text.substr(m_pos + 1, end - m_pos - 1);
        m_pos = end + 1;
        std::string compact = inside;
        compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
        // The empty date, such as {} or {  /  /  }, is stored as day 0.
        if (compact.empty() || compact == "//" || compact == "..")
            return literal(DateValue{0, false}, Type::Date);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0, usedTime = 0;
        // Relies on the check above: a character other than a blank is known to exist, so neither
        // search can fail.
        const auto start = inside.find_first_not_of(' ');
        const std::string text = inside.substr(start, inside.find_last_not_of(' ') + 1 - start);
        // %n stores how many characters were read and does not add to the returned count, so three
        // means year, month and day. Comparing `used` with the length shows whether anything
        // follows the date.
        if (std::sscanf(text.c_str(), "^%d-%d-%d%n", &y, &mo, &d, &used) == 3) {
            const Date date{y, mo, d};
            if (!isValidDate(date)) unsupported("ungültiges Datum {" + inside + "}");
            const double day = julianDayFromDate(date);
            if (static_cast<std::size_t>(used) == text.size())
                return literal(DateValue{day, false}, Type::Date);
            // The time must be complete, in range and reach the end of the text; "12:00" without
            // seconds falls through to the refusal. It is stored as a fraction of the day:
            // 12:00:00 is 43200 / 86400, which adds 0.5.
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
            // Brackets start again at the loosest level, so any operator may stand inside them.
            auto inner = orExpression();
            if (!take(")")) unsupported("„)“ fehlt");
            return inner;
        }
        if (c == '\'' || c == '"' || c == '[') {
            // A string ends at the first matching delimiter, and there is no escape. A text
            // containing one kind of quote has to be enclosed in another, as in "it's".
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
        // Reached when a negation follows a tighter operator, as in "a = .NOT. b", where
        // notExpression() was not asked. It takes in the comparison that follows: "a = .NOT. b =
        // c" becomes a = (.NOT. (b = c)).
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

    // Tells an operator written without blanks from an alias. In "a.OR.b" the point after a begins
    // .OR. and does not introduce a field called "or".
    bool logicalOperatorAt(std::size_t at) const {
        return startsWith(at, ".AND.") || startsWith(at, ".OR.") || startsWith(at, ".NOT.");
    }

    // Reads a field or a function call; only a following "(", with or without blanks before it,
    // tells the two apart.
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
        // identifier() has already lowered the case, so M.x and m->x are caught as well. Any other
        // alias before a field is dropped, and the field is looked up in the one table given.
        if (alias == "m") unsupported("die Speichervariable „" + word + "“");
        skipBlanks();
        if (peek() == '(') {
            ++m_pos;
            // No function name contains a point, so a call with an alias is always refused, and
            // the message shows it in full.
            return call(alias.empty() ? word : alias + "." + word);
        }
        const Field* field = m_table.findFieldByLongName(word);
        if (!field) unsupported("das Feld „" + word + "“ gibt es nicht");
        Type type;
        // The storage types shrink to the few types the checks know. Anything not listed is
        // refused now rather than when a record is read.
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
        // Each field is listed once, in order of first use, however often the expression names it.
        // The list and the node hold plain pointers and do not own the field.
        if (std::find(m_fields.begin(), m_fields.end(), field) == m_fields.end())
            m_fields.push_back(field);
        auto n = make(Kind::Field, type);
        n->field = field;
        // N and F fields show their decimals, I fields none; B and Y follow settings.
        if (field->type == FieldType::Numeric || field->type == FieldType::Float)
            n->decimals = field->decimals;
        else if (field->type == FieldType::Integer)
            n->decimals = 0;
        return n;
    }

    // Starts behind the opening bracket. The type remains Null until the switch below has checked
    // the arguments and set it.
    NodePtr call(const std::string& word) {
        const FunctionInfo* info = findFunction(word);
        if (!info) unsupported("die Funktion " + word + "()");
        auto n = make(Kind::Call, Type::Null);
        n->function = info->function;
        if (!take(")")) {
            // Each argument is a full expression of its own. A missing one, as in "LEFT(a,)",
            // fails in name() at the closing bracket.
            do n->children.push_back(orExpression());
            while (take(","));
            if (!take(")")) unsupported("„)“ fehlt");
        }
        const auto& args = n->children;
        const std::string name(info->name);
        // Must come before the switch, which uses args[0] and args[1] without testing that they
        // exist. Only optional arguments are guarded there, by a loop or a size check.
        if (args.size() < info->minArgs || args.size() > info->maxArgs)
            unsupported(name + "() mit " + std::to_string(args.size()) + " Argumenten");
        const auto expect = [&](std::size_t i, std::initializer_list<Type> allowed) {
            if (!fits(args[i]->type, allowed))
                unsupported(name + "() erwartet an Stelle " + std::to_string(i + 1) + " nicht " +
                            typeName(args[i]->type));
        };
        // Gives the common type of two arguments. .NULL. adapts to the other one, and two of them
        // give Null.
        const auto sameType = [&](std::size_t i, std::size_t j) {
            const Type a = args[i]->type, b = args[j]->type;
            if (a != Type::Null && b != Type::Null && a != b)
                unsupported(name + "() mit " + typeName(a) + " und " + typeName(b));
            return a == Type::Null ? b : a;
        };
        // Text, or a number as Visual FoxPro shows it where that is certain.
        const auto shownAsText = [&](std::size_t i) {
            expect(i, {Type::Text, Type::Numeric});
            if (args[i]->type == Type::Numeric && args[i]->decimals < 0)
                unsupported(name + "() einer Zahl, deren Darstellung von Einstellungen abhängt");
        };
        // The argument must be the literal itself: 0 + 1 is an Arithmetic node and is refused, as
        // are a field and .NULL.. Without the 1, DTOC() would follow SET DATE.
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
                // Only ever set, never cleared, so the caller has to start with false.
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
                // Both accept an argument of any type, so there is nothing to check.
                n->type = Type::Logical;
                break;
            case Function::Iif:
                expect(0, {Type::Logical});
                n->type = sameType(1, 2);
                // decimals is known only if both branches agree. IIF(x, 1, 2) keeps 0, while
                // IIF(x, 1, 2.5) has 0 and 1, stays at -1 and cannot be passed to PADL().
                if (args[1]->decimals == args[2]->decimals) n->decimals = args[1]->decimals;
                break;
            case Function::Nvl:
                n->type = sameType(0, 1);
                // Same rule as for IIF(): NVL(i, 0) on an Integer field keeps 0 decimals, but on a
                // Numeric field with two decimals the result is left at -1.
                if (args[0]->decimals == args[1]->decimals) n->decimals = args[0]->decimals;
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
                // Numbers are padded as Visual FoxPro shows them; dates and
                // the rest as settings have them: refused.
                shownAsText(0);
                expect(1, {Type::Numeric});
                if (args.size() > 2) expect(2, {Type::Text});
                n->type = Type::Text;
                break;
            case Function::Str:
                for (std::size_t i = 0; i < args.size(); ++i) expect(i, {Type::Numeric});
                n->type = Type::Text;
                break;
            case Function::Transform:
                // The table lets a second argument through, so a format mask gets this message
                // instead of the one about the argument count.
                if (args.size() > 1) unsupported("TRANSFORM() mit Formatmaske");
                shownAsText(0);
                n->type = Type::Text;
                break;
            case Function::Substr:
                expect(0, {Type::Text});
                for (std::size_t i = 1; i < args.size(); ++i) expect(i, {Type::Numeric});
                n->type = Type::Text;
                break;
            case Function::Val:
                expect(0, {Type::Text});
                // decimals stays at -1, so the number can be calculated with or compared but not
                // passed to PADL() or TRANSFORM().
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

}  // namespace

// The result is null for a blank text. Fields are appended to `fields` without clearing it, and if
// the parse throws, those found so far remain in it. The nodes point to Field objects obtained
// from `table`, which must therefore stay valid as long as the tree is used.
std::unique_ptr<KeyExpression::Node> parseExpression(const std::string& text, const Table& table,
                                                     std::vector<const Field*>& fields,
                                                     bool& usesDeleted) {
    return Parser(text, table, fields, usesDeleted).parse();
}

namespace expression {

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
    // Reached only by a value outside the enumeration, since every type returns above.
    return "?";
}

// Every refusal by the parser ends here, so all messages have the same frame: the full expression,
// then the reason. `why` is passed without a final full stop, which is added here.
[[noreturn]] void refuse(const std::string& text, const std::string& why) {
    throw UnsupportedExpression("Der Indexausdruck „" + text + "“ wird nicht unterstützt: " + why +
                                ".");
}

}  // namespace expression

}  // namespace kimset::dbf
