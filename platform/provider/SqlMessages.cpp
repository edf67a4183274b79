#include "platform/provider/SqlMessages.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/dbf/os/PathText.h"

namespace kimset::provider {

namespace {

using Args = std::vector<std::string>;
using Tables = std::vector<std::string>;

std::string quoted(const std::string& s) { return "„" + s + "“"; }

// " in der Tabelle „a“" or " in den Tabellen „a“, „b“", or nothing.
std::string inTables(const Tables& tables) {
    if (tables.empty()) return "";
    std::string out = tables.size() == 1 ? " in der Tabelle " : " in den Tabellen ";
    for (std::size_t i = 0; i < tables.size(); ++i) out += (i ? ", " : "") + quoted(tables[i]);
    return out;
}

// " die Tabelle „a“" or " die Tabellen „a“, „b“".
std::string onTables(const Tables& tables) {
    std::string out = tables.size() == 1 ? " die Tabelle " : " die Tabellen ";
    for (std::size_t i = 0; i < tables.size(); ++i) out += (i ? ", " : "") + quoted(tables[i]);
    return out;
}

// A table name as SQLite reports it, without the schema it looked in.
std::string withoutSchema(const std::string& name) {
    for (std::string_view schema : {"main.", "temp."})
        if (name.starts_with(schema)) return name.substr(schema.size());
    return name;
}

// Matches `text` against one of SQLite's message formats, collecting what
// stands for "%s" (any text), "%d" (a number) and "%r" (an English ordinal).
bool matches(std::string_view format, std::string_view text, Args& args) {
    if (format.empty()) return text.empty();
    if (format.size() < 2 || format[0] != '%') {
        return !text.empty() && text[0] == format[0] &&
               matches(format.substr(1), text.substr(1), args);
    }
    const char kind = format[1];
    const std::string_view rest = format.substr(2);
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (kind == 'd' || kind == 'r') {
        const std::size_t end = kind == 'r' ? digits + 2 : digits;  // "1st", "22nd"
        if (digits == 0 || end > text.size()) return false;
        args.emplace_back(text.substr(0, digits));
        if (matches(rest, text.substr(end), args)) return true;
        args.pop_back();
        return false;
    }
    for (std::size_t n = 1; n <= text.size(); ++n) {
        args.emplace_back(text.substr(0, n));
        if (matches(rest, text.substr(n), args)) return true;
        args.pop_back();
    }
    return false;
}

struct Context {
    const Tables& tables;
    const std::filesystem::path& directory;
};

struct Translation {
    const char* format;  // as SQLite writes the message
    std::string (*german)(const Args& a, const Context& c);
};

// SQLite's messages for faults of a statement's text, all reported with the
// same result code.
constexpr Translation kTranslations[] = {
    // Schema changes SQLite refuses on virtual tables before it asks the authorizer.
    {"cannot create triggers on virtual tables",
     [](const Args&, const Context&) { return refusal("Die Anweisung CREATE TRIGGER"); }},
    {"virtual tables may not be indexed",
     [](const Args&, const Context&) { return refusal("Die Anweisung CREATE INDEX"); }},
    {"virtual tables may not be altered",
     [](const Args&, const Context&) { return refusal("Die Anweisung ALTER TABLE"); }},
    {"table %s may not be altered",
     [](const Args&, const Context&) { return refusal("Die Anweisung ALTER TABLE"); }},
    {"near \"%s\": syntax error",
     [](const Args& a, const Context&) {
         return "Die SQL-Anweisung ist fehlerhaft bei " + quoted(a[0]) + ".";
     }},
    {"incomplete input",
     [](const Args&, const Context&) {
         return std::string("Die SQL-Anweisung ist unvollständig.");
     }},
    {"unrecognized token: \"%s\"",
     [](const Args& a, const Context&) {
         return "Die SQL-Anweisung enthält das unbekannte Zeichen " + quoted(a[0]) + ".";
     }},
    {"no such table: %s",
     [](const Args& a, const Context& c) {
         return "Die Tabelle " + quoted(withoutSchema(a[0])) + " gibt es im Datenverzeichnis " +
                quoted(dbf::pathText(c.directory)) + " nicht.";
     }},
    {"no such column: %s",
     [](const Args& a, const Context& c) {
         return "Die Spalte " + quoted(a[0]) + " gibt es" + inTables(c.tables) + " nicht.";
     }},
    {"table %s has no column named %s",
     [](const Args& a, const Context&) {
         return "Die Spalte " + quoted(a[1]) + " gibt es in der Tabelle " + quoted(a[0]) +
                " nicht.";
     }},
    {"no such function: %s",
     [](const Args& a, const Context& c) {
         return "Die Funktion " + quoted(a[0]) + " gibt es nicht" +
                (c.tables.empty() ? "" : " (Anweisung auf" + onTables(c.tables) + ")") + ".";
     }},
    {"wrong number of arguments to function %s()",
     [](const Args& a, const Context&) {
         return "Die Funktion " + quoted(a[0]) +
                " wird mit einer falschen Zahl von Argumenten aufgerufen.";
     }},
    {"ambiguous column name: %s",
     [](const Args& a, const Context&) {
         return "Der Spaltenname " + quoted(a[0]) + " ist mehrdeutig.";
     }},
    {"misuse of aggregate: %s()",
     [](const Args& a, const Context&) {
         return "Die Aggregatfunktion " + quoted(a[0]) + " ist an dieser Stelle nicht erlaubt.";
     }},
    {"misuse of aggregate function %s()",
     [](const Args& a, const Context&) {
         return "Die Aggregatfunktion " + quoted(a[0]) + " ist an dieser Stelle nicht erlaubt.";
     }},
    {"misuse of window function %s()",
     [](const Args& a, const Context&) {
         return "Die Fensterfunktion " + quoted(a[0]) + " ist an dieser Stelle nicht erlaubt.";
     }},
    {"no such window: %s",
     [](const Args& a, const Context&) {
         return "Das Fenster " + quoted(a[0]) + " ist nicht festgelegt.";
     }},
    {"unable to use function %s in the requested context",
     [](const Args& a, const Context&) {
         return "Die Funktion " + quoted(a[0]) + " ist an dieser Stelle nicht erlaubt.";
     }},
    {"no tables specified",
     [](const Args&, const Context&) {
         return std::string("Die SQL-Anweisung nennt keine Tabelle.");
     }},
    {"%d values for %d columns",
     [](const Args& a, const Context&) {
         return "Die Anweisung gibt " + a[0] + " Werte für " + a[1] + " Spalten an.";
     }},
    {"table %s has %d columns but %d values were supplied",
     [](const Args& a, const Context&) {
         return "Die Tabelle " + quoted(a[0]) + " hat " + a[1] + " Spalten, angegeben sind " +
                a[2] + " Werte.";
     }},
    {"%d columns assigned %d values",
     [](const Args& a, const Context&) {
         return "Die Anweisung weist " + a[0] + " Spalten " + a[1] + " Werte zu.";
     }},
    {"sub-select returns %d columns - expected %d",
     [](const Args& a, const Context&) {
         return "Eine Unterabfrage liefert " + a[0] + " Spalten statt " +
                (a[1] == "1" ? std::string("einer") : a[1]) + ".";
     }},
    {"SELECTs to the left and right of %s do not have the same number of result columns",
     [](const Args& a, const Context&) {
         return "Die Teile der " + a[0] + "-Abfrage haben verschieden viele Spalten.";
     }},
    {"%r %s BY term out of range - should be between 1 and %d",
     [](const Args& a, const Context&) {
         return "Der " + a[0] + ". Ausdruck von " + a[1] + " BY muss zwischen 1 und " + a[2] +
                " liegen.";
     }},
    {"row value misused",
     [](const Args&, const Context&) {
         return std::string("Mehrere Werte in Klammern sind an dieser Stelle nicht erlaubt.");
     }},
    {"table %s may not be modified",
     [](const Args& a, const Context&) {
         return "Die Tabelle " + quoted(a[0]) + " kann nicht geändert werden.";
     }},
    {"%s RETURNING is not available on virtual tables",
     [](const Args& a, const Context& c) {
         return a[0] + " mit RETURNING ist auf" + onTables(c.tables) + " nicht möglich.";
     }},
    {"UPSERT not implemented for virtual table \"%s\"",
     [](const Args& a, const Context&) {
         return "INSERT mit ON CONFLICT ist auf die Tabelle " + quoted(a[0]) + " nicht möglich.";
     }},
    {"no such index: %s",
     [](const Args& a, const Context&) { return "Den Index " + quoted(a[0]) + " gibt es nicht."; }},
    {"no such collation sequence: %s",
     [](const Args& a, const Context&) {
         return "Die Sortierfolge " + quoted(a[0]) + " gibt es nicht.";
     }},
    {"cannot join using column %s - column not present in both tables",
     [](const Args& a, const Context&) {
         return "Die Spalte " + quoted(a[0]) + " aus USING gibt es nicht in beiden Tabellen.";
     }},
    {"ESCAPE expression must be a single character",
     [](const Args&, const Context&) {
         return std::string("Der Ausdruck nach ESCAPE muss genau ein Zeichen sein.");
     }},
    {"variable number must be between ?1 and ?%d",
     [](const Args& a, const Context&) {
         return "Die Nummer eines Parameters muss zwischen ?1 und ?" + a[0] + " liegen.";
     }},
    {"integer overflow",
     [](const Args&, const Context&) {
         return std::string("Eine ganze Zahl ist zu groß (Überlauf).");
     }},
    {"malformed JSON",
     [](const Args&, const Context&) { return std::string("Ein JSON-Text ist fehlerhaft."); }},
    {"parser stack overflow",
     [](const Args&, const Context&) {
         return std::string("Die SQL-Anweisung ist zu tief verschachtelt.");
     }},
    {"Expression tree is too large (maximum depth %d)",
     [](const Args&, const Context&) {
         return std::string("Die SQL-Anweisung ist zu tief verschachtelt.");
     }},
};

// A failure whose result code says all there is to say.
const char* byResultCode(int code) {
    switch (code & 0xFF) {
        case SQLITE_MISMATCH:
            return "Ein Wert hat nicht den erwarteten Datentyp.";
        case SQLITE_TOOBIG:
            return "Ein Text oder Binärwert ist zu lang.";
        case SQLITE_NOMEM:
            return "Der Arbeitsspeicher reicht nicht aus.";
        case SQLITE_AUTH:
            return "Die Anweisung ist nicht erlaubt.";
        case SQLITE_RANGE:
            return "Ein Parameter der SQL-Anweisung ist außerhalb des gültigen Bereichs.";
        default:
            return nullptr;
    }
}

}  // namespace

std::string refusal(const std::string& subject) {
    return subject +
           " ist nicht erlaubt: ausgeführt werden nur SELECT, INSERT, UPDATE und DELETE auf den "
           "Tabellen des Datenverzeichnisses.";
}

std::string germanSqlMessage(const SqlFailure& failure, const std::string& sql,
                             const std::vector<std::string>& tables,
                             const std::filesystem::path& directory) {
    if (const char* german = byResultCode(failure.code)) return german;
    const Context context{tables, directory};
    for (const auto& t : kTranslations) {
        Args args;
        if (matches(t.format, failure.message, args)) return t.german(args, context);
    }
    // A message this program does not know: SQLite's words, and the place in
    // the statement where it gives one.
    std::string german = "Die SQL-Anweisung kann nicht ausgeführt werden (" + failure.message + ")";
    if (failure.offset >= 0 && static_cast<std::size_t>(failure.offset) < sql.size()) {
        std::string_view at =
            std::string_view(sql).substr(static_cast<std::size_t>(failure.offset));
        at = at.substr(0, std::min(at.find_first_of("\r\n"), std::size_t{40}));
        german += ", bei " + quoted(std::string(at));
    }
    return german + ".";
}

}  // namespace kimset::provider
