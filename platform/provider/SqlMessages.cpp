#include "provider/SqlMessages.h"

#include <regex>

namespace kimset::provider {

namespace {

std::string quoted(const std::string& s) { return "„" + s + "“"; }

// " in der Tabelle „a“" or " in den Tabellen „a“, „b“", or nothing.
std::string inTables(const std::vector<std::string>& tables) {
    if (tables.empty()) return "";
    std::string out = tables.size() == 1 ? " in der Tabelle " : " in den Tabellen ";
    for (std::size_t i = 0; i < tables.size(); ++i) out += (i ? ", " : "") + quoted(tables[i]);
    return out;
}

// " die Tabelle „a“" or " die Tabellen „a“, „b“".
std::string onTables(const std::vector<std::string>& tables) {
    std::string out = tables.size() == 1 ? " die Tabelle " : " die Tabellen ";
    for (std::size_t i = 0; i < tables.size(); ++i) out += (i ? ", " : "") + quoted(tables[i]);
    return out;
}

struct Translation {
    std::regex pattern;
    std::string (*german)(const std::smatch& m, const std::vector<std::string>& tables);
};

const std::vector<Translation>& translations() {
    using M = const std::smatch&;
    using T = const std::vector<std::string>&;
    static const std::vector<Translation> table = {
        {std::regex(R"re(near "(.*)": syntax error)re"),
         [](M m, T) { return "Die SQL-Anweisung ist fehlerhaft bei " + quoted(m[1]) + "."; }},
        {std::regex(R"re(incomplete input)re"),
         [](M, T) { return std::string("Die SQL-Anweisung ist unvollständig."); }},
        {std::regex(R"re(unrecognized token: "(.*)")re"),
         [](M m, T) {
             return "Die SQL-Anweisung enthält das unbekannte Zeichen " + quoted(m[1]) + ".";
         }},
        {std::regex(R"re(no such column: (.*))re"),
         [](M m, T t) {
             return "Die Spalte " + quoted(m[1]) + " gibt es" + inTables(t) + " nicht.";
         }},
        {std::regex(R"re(table (\S+) has no column named (.*))re"),
         [](M m, T) {
             return "Die Spalte " + quoted(m[2]) + " gibt es in der Tabelle " + quoted(m[1]) +
                    " nicht.";
         }},
        {std::regex(R"re(no such function: (.*))re"),
         [](M m, T t) {
             return "Die Funktion " + quoted(m[1]) + " gibt es nicht" +
                    (t.empty() ? "" : " (Anweisung auf" + onTables(t) + ")") + ".";
         }},
        {std::regex(R"re(wrong number of arguments to function (\w+)\(\))re"),
         [](M m, T) {
             return "Die Funktion " + quoted(m[1]) +
                    " wird mit einer falschen Zahl von Argumenten aufgerufen.";
         }},
        {std::regex(R"re(ambiguous column name: (.*))re"),
         [](M m, T) { return "Der Spaltenname " + quoted(m[1]) + " ist mehrdeutig."; }},
        {std::regex(R"re(misuse of aggregate(?: function)?:? (\w+)\(\))re"),
         [](M m, T) {
             return "Die Aggregatfunktion " + quoted(m[1]) + " ist an dieser Stelle nicht erlaubt.";
         }},
        {std::regex(R"re(no tables specified)re"),
         [](M, T) { return std::string("Die SQL-Anweisung nennt keine Tabelle."); }},
        {std::regex(R"re((\d+) values for (\d+) columns)re"),
         [](M m, T) {
             return "Die Anweisung gibt " + m[1].str() + " Werte für " + m[2].str() +
                    " Spalten an.";
         }},
        {std::regex(R"re(sub-select returns (\d+) columns - expected 1)re"),
         [](M m, T) {
             return "Eine Unterabfrage liefert " + m[1].str() + " Spalten statt einer.";
         }},
        {std::regex(
             R"re(SELECTs to the left and right of (\w+) do not have the same number of result columns)re"),
         [](M m, T) {
             return "Die Teile der " + m[1].str() + "-Abfrage haben verschieden viele Spalten.";
         }},
        {std::regex(
             R"re((\d+)(?:st|nd|rd|th) ORDER BY term out of range - should be between 1 and (\d+))re"),
         [](M m, T) {
             return "Der " + m[1].str() + ". Ausdruck von ORDER BY muss zwischen 1 und " +
                    m[2].str() + " liegen.";
         }},
        {std::regex(R"re(integer overflow)re"),
         [](M, T) { return std::string("Eine ganze Zahl ist zu groß (Überlauf)."); }},
        {std::regex(R"re(string or blob too big)re"),
         [](M, T) { return std::string("Ein Text oder Binärwert ist zu lang."); }},
        {std::regex(R"re(out of memory)re"),
         [](M, T) { return std::string("Der Arbeitsspeicher reicht nicht aus."); }},
        {std::regex(R"re(not authorized|authorization denied)re"),
         [](M, T) {
             return std::string(
                 "Die Anweisung ist nicht erlaubt: ausgeführt werden nur SELECT, INSERT, UPDATE "
                 "und DELETE auf den Tabellen des Datenverzeichnisses.");
         }},
        {std::regex(R"re(table (\S+) may not be modified)re"),
         [](M m, T) { return "Die Tabelle " + quoted(m[1]) + " kann nicht geändert werden."; }},
        {std::regex(R"re(row value misused)re"),
         [](M, T) {
             return std::string("Mehrere Werte in Klammern sind an dieser Stelle nicht erlaubt.");
         }},
        {std::regex(R"re(too many attached databases - max \d+)re"),
         [](M, T) { return std::string("Weitere Datenbanken können nicht angefügt werden."); }},
        {std::regex(R"re(table (\S+) has (\d+) columns but (\d+) values were supplied)re"),
         [](M m, T) {
             return "Die Tabelle " + quoted(m[1]) + " hat " + m[2].str() +
                    " Spalten, angegeben sind " + m[3].str() + " Werte.";
         }},
        {std::regex(R"re((\d+) columns assigned (\d+) values)re"),
         [](M m, T) {
             return "Die Anweisung weist " + m[1].str() + " Spalten " + m[2].str() + " Werte zu.";
         }},
        {std::regex(R"re(datatype mismatch)re"),
         [](M, T) { return std::string("Ein Wert hat nicht den erwarteten Datentyp."); }},
        {std::regex(R"re((UPDATE|DELETE) RETURNING is not available on virtual tables)re"),
         [](M m, T t) {
             return m[1].str() + " mit RETURNING ist auf" + onTables(t) + " nicht möglich.";
         }},
        {std::regex(R"re(UPSERT not implemented for virtual table "(.*)")re"),
         [](M m, T) {
             return "INSERT mit ON CONFLICT ist auf die Tabelle " + quoted(m[1]) +
                    " nicht möglich.";
         }},
        {std::regex(R"re(duplicate column name: (.*))re"),
         [](M m, T t) {
             return "Die Spalte " + quoted(m[1]) + " kommt" + inTables(t) +
                    " mehrfach vor; die Tabelle kann nicht geöffnet werden.";
         }},
        {std::regex(R"re(no such index: (.*))re"),
         [](M m, T) { return "Den Index " + quoted(m[1]) + " gibt es nicht."; }},
        {std::regex(R"re(no such collation sequence: (.*))re"),
         [](M m, T) { return "Die Sortierfolge " + quoted(m[1]) + " gibt es nicht."; }},
        {std::regex(R"re(cannot join using column (\S+) - column not present in both tables)re"),
         [](M m, T) {
             return "Die Spalte " + quoted(m[1]) + " aus USING gibt es nicht in beiden Tabellen.";
         }},
        {std::regex(R"re(misuse of window function (\w+)\(\))re"),
         [](M m, T) {
             return "Die Fensterfunktion " + quoted(m[1]) + " ist an dieser Stelle nicht erlaubt.";
         }},
        {std::regex(R"re(no such window: (.*))re"),
         [](M m, T) { return "Das Fenster " + quoted(m[1]) + " ist nicht festgelegt."; }},
        {std::regex(R"re(unable to use function (\w+) in the requested context)re"),
         [](M m, T) {
             return "Die Funktion " + quoted(m[1]) + " ist an dieser Stelle nicht erlaubt.";
         }},
        {std::regex(R"re(ESCAPE expression must be a single character)re"),
         [](M, T) { return std::string("Der Ausdruck nach ESCAPE muss genau ein Zeichen sein."); }},
        {std::regex(R"re(malformed JSON)re"),
         [](M, T) { return std::string("Ein JSON-Text ist fehlerhaft."); }},
        {std::regex(R"re(variable number must be between \?1 and \?(\d+))re"),
         [](M m, T) {
             return "Die Nummer eines Parameters muss zwischen ?1 und ?" + m[1].str() + " liegen.";
         }},
        {std::regex(R"re(parser stack overflow|Expression tree is too large.*)re"),
         [](M, T) { return std::string("Die SQL-Anweisung ist zu tief verschachtelt."); }},
    };
    return table;
}

}  // namespace

std::string germanSqlMessage(const std::string& message, const std::vector<std::string>& tables) {
    std::smatch m;
    for (const auto& t : translations())
        if (std::regex_match(message, m, t.pattern)) return t.german(m, tables);
    return message;
}

}  // namespace kimset::provider
