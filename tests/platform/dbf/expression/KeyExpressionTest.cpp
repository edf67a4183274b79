// The expression language of index keys and FOR clauses: values, key bytes,
// what is refused, and agreement with the keys Visual FoxPro wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/expression/KeyExpression.h"
#include "platform/dbf/index/IndexCheck.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/index/IndexEntry.h"
#include "platform/dbf/index/KeyEncoding.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/TestSupport.h"

using namespace kimset::dbf;
using kimset::test::samplesDir;
using kimset::test::TempDir;

namespace {

// Runs expression texts through KeyExpression, which is built against a table and then evaluated
// on a record's bytes, and checks the result as readable text or, after encodeKey, as hex key
// bytes. The fixture's single record serves the tests of values, keys and refusals. The later
// tests work on whole indexes: they compare the entries derived from expressions with those stored
// in sample files, or commit changes to new tables and verify the index afterwards.
std::string shown(const KeyExpression::Result& r) {
    if (auto* s = std::get_if<std::string>(&r)) return *s;
    if (auto* b = std::get_if<bool>(&r)) return *b ? ".T." : ".F.";
    if (auto* n = std::get_if<KeyExpression::Number>(&r)) {
        char buf[40];
        // Fifteen significant digits without trailing zeros: 12.5 stays "12.5" and -300 has no
        // decimal point, while the noise in a double's last digits is hidden.
        std::snprintf(buf, sizeof buf, "%.15g", n->value);
        return buf;
    }
    if (auto* d = std::get_if<KeyExpression::DateValue>(&r)) {
        // Day 0 is the empty date, which has no calendar form.
        if (d->julian == 0) return "{}";
        // The time of day is a fraction of a day and seldom exact in a double, so it is rounded to
        // whole seconds before being split. Cutting it off instead could show 13:45:09 for
        // 13:45:10.
        const auto seconds = std::llround(d->julian * 86400.0);
        const Date date = dateFromJulianDay(static_cast<std::int32_t>(seconds / 86400));
        char buf[40];
        std::snprintf(buf, sizeof buf, "{^%04d-%02d-%02d", date.year, date.month, date.day);
        std::string s = buf;
        if (d->withTime) {
            // The remainder after whole days is the time: 49510 seconds give 13 hours, 45 minutes
            // and 10 seconds.
            std::snprintf(buf, sizeof buf, " %02lld:%02lld:%02lld", seconds % 86400 / 3600,
                          seconds % 3600 / 60, seconds % 60);
            s += buf;
        }
        return s + "}";
    }
    // None of the four kinds above matched, which leaves NULL.
    return ".NULL.";
}

std::string hex(const Bytes& b) { return toDisplayText(Value(b)); }

// One record with a value of every kind an expression reads; it is marked
// deleted, and NUL is NULL.
class KeyExpressionTable : public ::testing::Test {
  protected:
    // CARACTER and NUL are never set, so they keep what appendBlank() gave them: blanks in the
    // one, NULL in the other. Changing a value here shifts many expected results below.
    void SetUp() override {
        const auto path = m_dir / "t.dbf";
        createTable(path, {{"NAME", FieldType::Character, 8},
                           {"CARACTER", FieldType::Character, 5},
                           {"DEPTO", FieldType::Character, 3},
                           {"N", FieldType::Numeric, 8, 2},
                           {"I", FieldType::Integer},
                           {"D", FieldType::Date},
                           {"T", FieldType::DateTime},
                           {"L", FieldType::Logical},
                           {"NUL", FieldType::Character, 3, 0, true}});
        m_table = std::make_unique<Table>(path, Table::Access::ReadWrite);
        Table& t = *m_table;
        TableChange c(t);
        const auto r = c.appendBlank();
        // Six characters in a field of eight, with a blank in front and two behind, so the
        // trimming and SUBSTR cases can tell the ends apart. The record holds one byte per
        // character, ü as FC and ß as DF.
        c.setValue(r, *t.findField("NAME"), std::string(" Grüße"));
        c.setValue(r, *t.findField("DEPTO"), std::string("07"));
        c.setValue(r, *t.findField("N"), 12.5);
        c.setValue(r, *t.findField("I"), std::int64_t{-2});
        c.setValue(r, *t.findField("D"), Date{2024, 2, 29});
        // The time is in milliseconds since midnight: 49510000 is 13:45:10.
        c.setValue(r, *t.findField("T"), DateTime{Date{2024, 1, 31}, 49510000});
        c.setValue(r, *t.findField("L"), true);
        c.setDeleted(r, true);
        c.commit();
        // Read back after the commit, so expressions see the bytes as stored, padding and NULL
        // flag included.
        m_record = t.readRecord(1);
    }

    // Parses anew on each call, so an error in reading the expression and one in evaluating it
    // both come out of here.
    KeyExpression::Result eval(const std::string& expression) const {
        return KeyExpression(expression, *m_table).evaluate(m_record);
    }

    TempDir m_dir;
    std::unique_ptr<Table> m_table;
    Bytes m_record;
};

}  // namespace

// Many cases pin down a rule by a result that another reading would change. In ".NOT. i = -2 .OR.
// l" the comparison binds first, then .NOT., then .OR., which gives .T.; negating the whole would
// give .F. The minus between texts moves the left side's trailing blanks to the end: "ab  " - "cd
// " is "abcd" and three blanks. The remainder takes the divisor's sign, so -7 % 3 is 2.
TEST_F(KeyExpressionTable, EvaluatesAsVisualFoxProDoes) {
    // Expected texts are Windows-1252 bytes. Where a letter such as e follows an escape like \xDF,
    // the literal is split in two, because C++ would otherwise read the letter as a further hex
    // digit.
    const std::vector<std::pair<const char*, std::string>> cases = {
        // Logical operators and their precedence; the record is deleted.
        {".NOT.EMPTY(caracter)", ".F."},
        {".NOT.EMPTY(name)", ".T."},
        {".NOT.DELETED().AND..T.", ".F."},
        {"!DELETED() .OR. l", ".T."},
        {".T. .OR. .F. .AND. .F.", ".T."},
        {"(.T. .OR. .F.) .AND. .F.", ".F."},
        {".NOT. i = -2 .OR. l", ".T."},
        {"!(i = -2)", ".F."},
        {".Y. .AND. !.N.", ".T."},
        // Text comparisons as with SET EXACT OFF: up to the right operand's end.
        {"depto=>\"0\"", ".T."},
        {"depto = \"0\"", ".T."},
        {"\"0\" = depto", ".F."},
        {"depto == \"0\"", ".F."},
        {"depto == '07 '", ".T."},
        {"depto = '07   '", ".F."},
        {"depto = ''", ".T."},
        {"depto <> \"07\"", ".F."},
        {"depto # \"1\"", ".T."},
        {"depto != [07]", ".F."},
        {"depto < \"1\"", ".T."},
        {"depto > \"07\"", ".F."},
        {"depto =< \"07\"", ".T."},
        {"depto >= \"08\"", ".F."},
        {"'Gr' $ name", ".T."},
        {"n > 12 .AND. n < 13", ".T."},
        {"d >= {^2024-02-29} .AND. d < {^2024-03-01}", ".T."},
        {"t > {^2024-01-31 13:45:09}", ".T."},
        {"l = .T.", ".T."},
        // NULL: three-valued logic; ISNULL, NVL, EMPTY and IIF see through it.
        {"nul", ".NULL."},
        {"nul = 'a'", ".NULL."},
        {"nul = 'a' .OR. .T.", ".T."},
        {"nul = 'a' .AND. .F.", ".F."},
        {"nul = 'a' .AND. .T.", ".NULL."},
        {".NOT. nul = 'a'", ".NULL."},
        {"ISNULL(nul)", ".T."},
        {"NVL(nul, 'x') + depto", "x07 "},
        {"EMPTY(nul)", ".F."},
        {"IIF(nul = 'a', 1, 2)", "2"},
        {"IIF(l, 'ja', 'nein')", "ja"},
        {"UPPER(nul) + name", ".NULL."},
        // Text functions.
        {"SUBSTR(name, 2, 3)", "Gr\xFC"},
        {"SUBS(name, 5)",
         "\xDF"
         "e  "},
        {"SUBSTR(name, 9)", ""},
        {"SUBSTR(name, 7, 10)", "  "},
        {"LEFT(name, 0)", ""},
        {"RIGHT(depto, 2)", "7 "},
        {"RIGHT(depto, 20)", "07 "},
        {"PADL(ALLTRIM(depto), 5, '0')", "00007"},
        {"PADC('ab', 6, '*')", "**ab**"},
        {"PADR('abc', 2)", "ab"},
        // A number padded or transformed as Visual FoxPro shows it: an N field
        // with its decimals, integers without.
        {"PADL(n, 8)", "   12.50"},
        {"PADR(n, 6, '*')", "12.50*"},
        {"PADL(i, 4, '0')", "00-2"},
        {"PADL(7, 4, '0')", "0007"},
        {"PADC(-1.5, 6)", " -1.5 "},
        {"PADL(IIF(l, i, 5), 3)", " -2"},
        {"UPPER(depto) + PADL(i, 8)", "07       -2"},
        {"TRANSFORM(n)", "12.50"},
        {"TRAN(-i)", "2"},
        {"TRANSFORM(depto)", "07 "},
        {"PADR(ALLT(name), 7, '*')",
         "Gr\xFC\xDF"
         "e**"},
        {"LTRIM(name)",
         "Gr\xFC\xDF"
         "e  "},
        {"RTRIM(name) + '|'",
         " Gr\xFC\xDF"
         "e|"},
        {"TRIM(name) + '|'",
         " Gr\xFC\xDF"
         "e|"},
        {"UPPE(name)",
         " GR\xDC\xDF"
         "E  "},
        {"LOWER(t.name)",
         " gr\xFC\xDF"
         "e  "},
        {"t->depto", "07 "},
        {"CHR(65) + CHR(200)", "A\xC8"},
        {"'x' + \"y\" + [z'\"]", "xyz'\""},
        {"\"ab  \" - \"cd \"", "abcd   "},
        {"depto - 'x'", "07x "},
        {"EMPTY(' ' + CHR(9) + CHR(13) + CHR(10))", ".T."},
        // Numbers: STR rounds half away from zero, overflows into asterisks.
        {"STR(n)", "        13"},
        {"STR(n, 6, 1)", "  12.5"},
        {"STR(n, 6, 2)", " 12.50"},
        {"STR(-1.5)", "        -2"},
        {"STR(i, 3)", " -2"},
        {"STR(n, 1)", "*"},
        {"STR(0.125, 5, 2)", " 0.13"},
        {"STR(1234567.891, 12, 2)", "  1234567.89"},
        {"STR(i, 2)", "-2"},
        {"STR(i, 1)", "*"},
        {"STR(12.5, 3)", " 13"},
        {"VAL('  12.5abc')", "12.5"},
        {"VAL('-3e2')", "-300"},
        {"VAL('x')", "0"},
        {"VAL(' 1.25E3 ')", "1250"},
        {"VAL(depto) + 1", "8"},
        {"n * 2 + i", "23"},
        {"-n + 1", "-11.5"},
        {"1 + 2 * 3", "7"},
        {"10 / 4", "2.5"},
        {"7 % 3", "1"},
        {"-7 % 3", "2"},
        {"2 ^ 10", "1024"},
        {"2 ** 3", "8"},
        {"EMPTY(i)", ".F."},
        {"EMPTY(0)", ".T."},
        {"BINTOC(i)", std::string("\x7F\xFF\xFF\xFE", 4)},
        {"BINTOC(1, 1)", "\x81"},
        {"BINTOC(-2, 2)", "\x7F\xFE"},
        // Dates and datetimes.
        {"DTOS(d)", "20240229"},
        {"DTOC(d, 1)", "20240229"},
        {"DTOS(t)", "20240131"},
        {"DTOS({})", "        "},
        {"TTOC(t, 1)", "20240131134510"},
        {"TTOC(d, 1)", "20240229000000"},
        {"YEAR(d) * 10000 + MONTH(d) * 100 + DAY(d)", "20240229"},
        {"YEAR({})", "0"},
        {"EMPTY({})", ".T."},
        {"d + 1", "{^2024-03-01}"},
        {"d - {^2024-01-01}", "59"},
        {"t + 50", "{^2024-01-31 13:46:00}"},
        {"t - {^2024-01-31 13:45:00}", "10"},
        {"DELE()", ".T."},
        {"EMPT(caracter) .AND. ISNU(nul)", ".T."},
    };
    for (const auto& [expression, expected] : cases) {
        SCOPED_TRACE(expression);
        // An expectation that fails doesn't end the loop, so one run reports every wrong case.
        EXPECT_EQ(shown(eval(expression)), expected);
    }
}

// The bytes must sort as the values do. An integer has its sign bit flipped: -2 is FFFFFFFE and
// becomes 7FFFFFFE. Other numbers and dates are big-endian doubles, with the sign bit flipped if
// positive and all bits inverted if negative: -2.0 is C000000000000000 and becomes
// 3FFFFFFFFFFFFFFF. Logical values are the letters T (54) and F (46).
TEST_F(KeyExpressionTable, KeysHaveTheTypeAndBytesVisualFoxProStores) {
    struct Case {
        const char* expression;
        std::size_t length;
        // A nullable key spends one byte of its length on a marker, 80 for a value and 00 for
        // NULL. NVL(nul, 'ab') in four bytes is therefore 80, the two letters and one blank.
        bool nullable;
        const char* key;
    };
    // Arithmetic turns an integer into a double: "i" is a 4-byte key, but "i + 0" needs 8. NVL and
    // IIF keep the integer form if both their values are integers. Shorter text is filled with
    // blanks, as "0" is to 302020.
    const std::vector<Case> cases = {
        {"depto=>\"0\"", 1, false, "54"},
        {".NOT.EMPTY(caracter)", 1, false, "46"},
        {"i", 4, false, "7FFFFFFE"},
        {"NVL(i, 0)", 4, false, "7FFFFFFE"},
        {"i + 0", 8, false, "3FFFFFFFFFFFFFFF"},
        {"YEAR(d)", 8, false, "C09FA00000000000"},
        {"d", 8, false, "C142C56900000000"},
        {"STR(i, 3) + depto", 6, false, "202D32303720"},
        {"LEFT(depto, 1)", 3, false, "302020"},
        {"nul", 4, true, "00000000"},
        {"NVL(nul, 'ab')", 4, true, "80616220"},
        {"IIF(.F., i, 7)", 4, false, "80000007"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(hex(encodeKey(eval(c.expression), c.length, c.nullable)), c.key);
    }
    // A value that does not fit the tag's key is refused, not cut to size.
    EXPECT_THROW(encodeKey(eval("d"), 4, false), UnsupportedExpression);
    // A Numeric field gives a double like any computed number, so 4 bytes are too few for it.
    EXPECT_THROW(encodeKey(eval("n"), 4, false), UnsupportedExpression);
    // A FOR clause that comes out .NULL. leaves the record out, as .F. does.
    IndexTag tag;
    tag.keyExpression = "depto";
    tag.keyLength = 3;
    tag.forExpression = "nul = 'a'";
    EXPECT_TRUE(expectedEntries(*m_table, tag).empty());
    tag.forExpression = "ISNULL(nul)";
    // The one record is marked deleted and still counts: deletion alone takes nothing out of an
    // index unless the FOR clause asks for it.
    EXPECT_EQ(expectedEntries(*m_table, tag).size(), 1u);
    const KeyExpression both("IIF(DELETED(), depto, t.name)", *m_table);
    // Both branches of the IIF are listed, although a given record needs just one of them. The
    // pointers must be the table's own Field objects, since addresses are compared here.
    EXPECT_EQ(both.fields(),
              (std::vector<const Field*>{m_table->findField("DEPTO"), m_table->findField("NAME")}));
    // DELETED() reads the deletion flag, which is no field, so fields() can't show this
    // dependency.
    EXPECT_TRUE(both.usesDeleted());
    EXPECT_FALSE(KeyExpression("depto=>\"0\"", *m_table).usesDeleted());
}

// Refusal has two stages. What the text and the field types reveal is thrown by the constructor;
// what depends on a value is thrown by evaluate(). The two loops keep them apart, so an error that
// moves from one stage to the other fails the test.
TEST_F(KeyExpressionTable, RefusesWhatItCannotEvaluateExactly) {
    // Refused on reading the expression, before any record: unknown names,
    // settings-dependent forms, type mismatches, broken syntax.
    for (const char* expression :
         {"myudf(name)", "&macro", "m.depto", "fehlt", "UPP(name)", "DTOC(d)", "DTOC(d, 2)",
          "TTOC(t)", "{01/02/2024}", "STR(name)", "name + 1", "d + d", "UPPER(n)", "PADL(d, 9)",
          "IIF(l, 1, 'a')", "l + 1", ".NOT. name", "name .AND. l", "depto = 1", "d = t",
          "SUBSTR(name)", "name +", "(name", "\"abc", "DELETED(1)", "n $ name",
          // A computed number shows as SET DECIMALS has it; a picture is not evaluated.
          "PADL(n * 2, 9)", "PADL(IIF(l, n, i), 9)", "TRANSFORM(n, '999')", "TRANSFORM(l)"}) {
        SCOPED_TRACE(expression);
        EXPECT_THROW(KeyExpression(expression, *m_table), UnsupportedExpression);
    }
    // The brackets balance and the content is a valid field, so it is the depth of 500 levels that
    // gets refused.
    EXPECT_THROW(KeyExpression(std::string(500, '(') + "l" + std::string(500, ')'), *m_table),
                 UnsupportedExpression);
    // Refused while evaluating: Visual FoxPro would stop with an error, or
    // its result is not certain.
    for (const char* expression : {"n / 0",
                                   "i % 0",
                                   "STR(1.154995, 8, 2)",
                                   "STR(-0.4)",
                                   "STR(n, 2)",
                                   "STR(n, 4, 2)",
                                   "STR(123456.5, 5)",
                                   "STR(12345 + i, 4)",
                                   "PADL('abc', 2)",
                                   "PADL(n, 4)",
                                   "PADC('ab', 5)",
                                   "PADR('a', 3, 'xy')",
                                   "VAL('$5')",
                                   "VAL(' .5')",
                                   "SUBSTR(name, 0)",
                                   "CHR(256)",
                                   "BINTOC(200, 1)",
                                   "LEFT(name, 1.5)",
                                   "{} + 1",
                                   "'' $ name",
                                   "SUBSTR(name, IIF(l, .NULL., 1))",
                                   "STR(IIF(l, .NULL., 1))"}) {
        SCOPED_TRACE(expression);
        // Stands outside the expectation on purpose: these expressions must parse, and an
        // exception here fails the test. L is true in the record, so IIF(l, .NULL., 1) turns out
        // NULL no earlier than evaluation. Likewise PADL(n, 4) fails because N shows as "12.50",
        // five characters for a width of four.
        const KeyExpression parsed(expression, *m_table);
        EXPECT_THROW(parsed.evaluate(m_record), UnsupportedExpression);
    }
}

// Rewritten key and FOR expressions must give, record by record, the keys
// Visual FoxPro stored for the tag's own expressions.
TEST(KeyExpression, EquivalentExpressionsGiveTheKeysVisualFoxProWrote) {
    KIMSET_REQUIRE_SAMPLES();
    // A null key or condition means that the tag's own expression is kept for that half, so the
    // other is tested alone.
    struct Case {
        const char* table;
        const char* tag;
        const char* key;
        const char* condition;
    };
    // Each rewriting takes a detour to the same value. In "STR(VAL(STR(parentid)) * 1) +
    // objecttype - ''" the number goes to text and back, and subtracting an empty text moves
    // trailing blanks to the end, where they already are.
    const std::vector<Case> cases = {
        {"infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", "OBJECTNAME", nullptr,
         ".NOT.DELETED().AND..T."},
        {"infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", "OBJECTNAME",
         "PADL(ALLTRIM(STR(parentid, 10)), 10) + SUBSTR(objecttype + LOWE(objectname), 1)",
         "IIF(DELETED(), .F., .T.)"},
        {"infused-dbf/foxprodb/FOXPRO-DB-TEST.DBC", "OBJECTTYPE",
         "STR(VAL(STR(parentid)) * 1) + objecttype - ''", "DELETED() = .F. .OR. .F."},
        {"go-dbase/database/EXPENSES.DBC", "OBJECTTYPE",
         "STR(parentid, 10, 0) + LEFT(objecttype, 4) + RIGHT(objecttype, 6)", "NVL(!DELE(), .F.)"},
        {"FoxProDatabaseExtractor/data1.dbc", "OBJECTNAME",
         "str(parentid)+objecttype+lower(objectname)", "deleted() == .f."},
        {"javadbf/foxpro-xsource/employees.dbf", "LASTNAME", "PADR(RTRIM(lastname), 50)",
         "ISNULL(lastname) .OR. .NOT. lastname == ''"},
        {"javadbf/foxpro-xsource/employees.dbf", "PRIMARYKEY", "NVL(employeeid, 0)",
         "employeeid >= 1"},
        {"javadbf/foxpro-xsource/foxref_ref.dbf", "CHECKED", "IIF(checked, .T., .F.)", nullptr},
        {"javadbf/foxpro-xsource/foxref_ref.dbf", "INACTIVE", "!(!inactive) .AND. .T.",
         "EMPTY(uniqueid) = .F."},
        {"go-dbase/database/expense reports.dbf", "DATESUBMIT", "datesubmitted + 0", nullptr},
        {"infused-dbf/foxprodb/calls.dbf", "CONTACT_ID", "IIF(.T., contact_id, 0)",
         "call_id > 0 .OR. ISNULL(call_id)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.tag);
        Table t(samplesDir() / c.table, Table::Access::ReadOnly);
        ASSERT_NE(t.structuralIndex(), nullptr);
        const auto& tags = t.structuralIndex()->tags();
        const auto tag = std::find_if(tags.begin(), tags.end(),
                                      [&](const IndexTag& x) { return x.name == c.tag; });
        ASSERT_NE(tag, tags.end());
        // A copy, so the name, key length and other properties remain those of the stored tag and
        // nothing but the expressions differs.
        IndexTag rewritten = *tag;
        if (c.key) rewritten.keyExpression = c.key;
        if (c.condition) rewritten.forExpression = c.condition;
        std::uint8_t filler = 0;
        // Must come before the index is read: it sets filler through the pointer, and forEachKey
        // below takes that byte to rebuild the stored keys. In the other order, forEachKey would
        // get 0 whatever the key's type.
        const auto expected = expectedEntries(t, rewritten, &filler);
        std::vector<IndexEntry> stored;
        t.structuralIndex()->forEachKey(
            tag->headerOffset, tag->keyLength,
            [&](const Bytes& k, std::uint32_t r) {
                stored.push_back({k, r});
            },
            filler);
        // Two empty lists would be equal too and prove nothing.
        ASSERT_FALSE(stored.empty());
        // Compares keys, record numbers and their order together.
        EXPECT_EQ(expected, stored);
    }
}

// Every tag of every index among the samples is evaluated and matches what
// Visual FoxPro stored, except the one index another program left stale.
TEST(KeyExpression, EveryTagOfEverySampleIndexChecksConsistent) {
    KIMSET_REQUIRE_SAMPLES();
    int indexed = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(samplesDir())) {
        // Sample names come in either case, so ".DBC" has to pass as ".dbc". A database container
        // is itself a table and can have an index.
        const std::string extension = toLower(entry.path().extension().string());
        if (extension != ".dbf" && extension != ".dbc") continue;
        const std::string relative =
            std::filesystem::relative(entry.path(), samplesDir()).generic_string();
        SCOPED_TRACE(relative);
        std::unique_ptr<Table> t;
        try {
            t = std::make_unique<Table>(entry.path(), Table::Access::ReadOnly);
        } catch (const DbfError&) {
            continue;  // tables that do not open are another matter than their indexes
        }
        if (!t->structuralIndex()) continue;
        ++indexed;
        for (const auto& tag : t->structuralIndex()->tags()) {
            // Parsing is checked tag by tag first, so a failure names the tag whose expression
            // isn't understood, before the whole index is verified.
            EXPECT_NO_THROW(KeyExpression(tag.keyExpression, *t)) << tag.name;
            EXPECT_NO_THROW(KeyExpression(tag.forExpression, *t)) << tag.name;
        }
        const auto problem = verifyStructuralIndex(*t);
        // The stale index isn't skipped: the check has to find the mismatch and name the tag COD,
        // which shows that it can fail at all.
        if (relative == "php-xbase/issue115.dbf")
            EXPECT_TRUE(problem && problem->find("„COD“") != std::string::npos);
        else
            EXPECT_FALSE(problem) << *problem;
    }
    // Guards against passing by finding nothing, since tables that don't open or have no index are
    // passed over silently above.
    EXPECT_GE(indexed, 15);
}

// Writes to a table whose tags use such expressions go through, and the
// index stays what the expressions say.
TEST(KeyExpression, TablesIndexedOnRealWorldExpressionsAreWritable) {
    TempDir dir;
    const auto path = dir / "t.dbf";
    createTable(path, {{"ID", FieldType::Integer},
                       {"CARACTER", FieldType::Character, 6},
                       {"DEPTO", FieldType::Character, 2}});
    // The FOR clauses admit different records: ID leaves out deleted ones, CARACTER blank ones,
    // MIXED those with an even id, and DEPTO none. One change can thus add an entry to some tags
    // and not to others.
    createStructuralIndex(path, {{"ID", "id", ".NOT.DELETED().AND..T.", false},
                                 {"CARACTER", "UPPER(caracter)", ".NOT.EMPTY(caracter)", false},
                                 {"DEPTO", "depto=>\"0\"", "", false},
                                 {"MIXED", "PADL(ALLTRIM(depto), 4, '0') + SUBSTR(caracter, 2, 3)",
                                  "id % 2 = 1", false}});
    Table t(path, Table::Access::ReadWrite);
    {
        TableChange c(t);
        for (int i = 1; i <= 6; ++i) {
            const auto r = c.appendBlank();
            c.setValue(r, *t.findField("ID"), std::int64_t{i});
            // Records 3 and 6 keep a blank CARACTER and so stay out of that tag. For record 1 the
            // MIXED key is "0001" and "bc1".
            if (i % 3 != 0) c.setValue(r, *t.findField("CARACTER"), "abc" + std::to_string(i));
            // Odd records get "01", "03" and "05", even ones "-". That sorts before "0", so the
            // DEPTO tag holds both true and false keys.
            c.setValue(r, *t.findField("DEPTO"),
                       std::string(i % 2 ? "0" + std::to_string(i) : "-"));
        }
        c.commit();
    }
    const auto first = verifyStructuralIndex(t);
    // The message is dereferenced just when the expectation fails, and then there is one.
    EXPECT_FALSE(first) << *first;
    {
        TableChange c(t);
        // Each of the three changes upsets the index differently. Record 2 loses its CARACTER
        // entry. In record 3, "/" sorts just before "0", so its DEPTO key turns from true to false
        // and its MIXED key from "0003" to "000/". Record 4 drops out of ID by being deleted.
        c.setValue(2, *t.findField("CARACTER"), std::string());
        c.setValue(3, *t.findField("DEPTO"), std::string("/"));
        c.setDeleted(4, true);
        c.commit();
    }
    const auto second = verifyStructuralIndex(t);
    EXPECT_FALSE(second) << *second;
    std::vector<std::uint32_t> admitted;
    const auto& tags = t.structuralIndex()->tags();
    const auto caracter = std::find_if(tags.begin(), tags.end(),
                                       [](const IndexTag& x) { return x.name == "CARACTER"; });
    ASSERT_NE(caracter, tags.end());
    for (const auto& [key, record] : expectedEntries(t, *caracter)) admitted.push_back(record);
    // Records 3 and 6 were blank from the start and 2 has been cleared. Record 4 stays although
    // deleted, because this tag's condition doesn't look at the deletion flag.
    EXPECT_EQ(admitted, (std::vector<std::uint32_t>{1, 4, 5}));
}

// A key that cannot be evaluated for the changed record stops the commit
// before anything is written.
TEST(KeyExpression, AKeyThatFailsToEvaluateChangesNothing) {
    TempDir dir;
    const auto path = dir / "t.dbf";
    createTable(path, {{"ID", FieldType::Integer}});
    // The key divides by the field, so an id of 0 has none. Ids 1 to 3 give 100.00, 50.00 and
    // 33.33, right-aligned in ten characters.
    createStructuralIndex(path, {{"PER", "STR(100 / id, 10, 2)", "", false}});
    Table t(path, Table::Access::ReadWrite);
    {
        TableChange c(t);
        for (int i = 1; i <= 3; ++i)
            c.setValue(c.appendBlank(), *t.findField("ID"), std::int64_t{i});
        c.commit();
    }
    // Both files are copied after the good commit and before the bad change, so that any byte
    // written by the failing one shows.
    const Bytes table = kimset::test::readFile(path), index = kimset::test::readFile(dir / "t.cdx");
    TableChange c(t);
    // The value itself is a valid integer and is accepted here; the division by zero comes up in
    // commit(), when the new key is worked out.
    c.setValue(2, *t.findField("ID"), std::int64_t{0});
    EXPECT_NE(kimset::test::errorOf([&] { c.commit(); }).find("Division durch null"),
              std::string::npos);
    EXPECT_EQ(kimset::test::readFile(path), table);
    // The index has to be compared as well as the table: if just one of them had been written, the
    // two would no longer agree.
    EXPECT_EQ(kimset::test::readFile(dir / "t.cdx"), index);
}
