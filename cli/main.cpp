// kimset-cli: the two account actions for scripts, and a look into a data directory.
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "data/TADOConnection.h"
#include "data/TADOQuery.h"
#include "dbf/Value.h"
#include "maintenance/AccountMaintenance.h"

namespace {

using namespace kimset;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

const char* const kUsageText =
    "Aufruf:\n"
    "  kimset-cli list VERZEICHNIS\n"
    "      zeigt acc_mail und acc_cmid aller Konten der Tabelle kom_acc\n"
    "  kimset-cli set VERZEICHNIS NUMMER\n"
    "      schreibt NUMMER (ganze Zahl, auch $1A oder 0x1A) in acc_cmid aller Konten\n"
    "  kimset-cli query VERZEICHNIS SQL [WERT...]\n"
    "      führt eine SQL-Anweisung aus; WERTE werden der Reihe nach an \"?\" gebunden\n"
    "  kimset-cli check VERZEICHNIS [TABELLE]\n"
    "      prüft die Strukturindizes (.cdx) gegen die Daten, ohne etwas zu ändern\n"
    "  kimset-cli --help\n"
    "Ausgabe: Tabulator-getrennte Zeilen unter einer Kopfzeile. Exit-Code 0 bei Erfolg,\n"
    "1 wenn die Aktion fehlschlägt, 2 bei falschem Aufruf.\n";

// Tabs, line breaks and backslashes in a value are escaped, so each row stays one line.
std::string cell(const dbf::Value& value) {
    std::string out;
    for (char c : dbf::toDisplayText(value)) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}

// A header line of column names, then one line per row.
void printRows(int columns, int rows, const std::function<std::string(int)>& name,
               const std::function<const dbf::Value&(int, int)>& value) {
    std::string line;
    for (int c = 0; c < columns; ++c) {
        if (c) line += '\t';
        line += name(c);
    }
    std::cout << line << '\n';
    for (int r = 0; r < rows; ++r) {
        line.clear();
        for (int c = 0; c < columns; ++c) {
            if (c) line += '\t';
            line += cell(value(r, c));
        }
        std::cout << line << '\n';
    }
}

int run(const std::vector<std::string>& args) {
    const std::string& command = args[0];
    if (command == "list" && args.size() == 2) {
        data::TADOConnection vais;
        vais.setConnectionString(maintenance::kDefaultConnectionString);
        data::TADOQuery q1ais(&vais);
        maintenance::connectAndList(vais, q1ais, args[1]);
        printRows(q1ais.fieldCount(), q1ais.recordCount(), [&](int c) { return q1ais.fieldName(c); },
                  [&](int r, int c) -> const dbf::Value& { return q1ais.value(r, c); });
        return kSuccess;
    }
    if (command == "set" && args.size() == 3) {
        data::TADOConnection vais;
        vais.setConnectionString(maintenance::buildConnectionString(args[1]));
        data::TADOQuery q1ais(&vais);
        maintenance::setClientModuleNumber(q1ais, args[2]);
        std::cout << maintenance::kRestartPrompt << '\n';
        return kSuccess;
    }
    if (command == "query" && args.size() >= 3) {
        const auto outcome = maintenance::runStatement(
            args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
        const auto& result = outcome.rows;
        if (outcome.hasRows)
            printRows(static_cast<int>(result.columns.size()), static_cast<int>(result.rows.size()),
                      [&](int c) { return result.columns[c]; },
                      [&](int r, int c) -> const dbf::Value& { return result.rows[r][c]; });
        else
            std::cout << outcome.rowsAffected << '\n';
        return kSuccess;
    }
    if (command == "check" && (args.size() == 2 || args.size() == 3)) {
        bool consistent = true;
        for (const auto& report : maintenance::checkIndexes(args[1], args.size() == 3 ? args[2] : "")) {
            std::cout << report.table << '\t' << (report.problem ? *report.problem : "ok") << '\n';
            consistent = consistent && !report.problem;
        }
        return consistent ? kSuccess : kFailure;
    }
    std::cerr << kUsageText;
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsageText;
        return kSuccess;
    }
    if (args.empty()) {
        std::cerr << kUsageText;
        return kUsage;
    }
    try {
        return run(args);
    } catch (const std::exception& e) {
        std::cerr << "kimset-cli: " << e.what() << '\n';
        return kFailure;
    }
}
