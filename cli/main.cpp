// kimset-cli: the two account actions for scripts, and a look into a data directory.
#include <cstdio>
#include <exception>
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

void printRows(const std::vector<std::string>& columns, const std::vector<std::vector<dbf::Value>>& rows) {
    std::string line;
    for (std::size_t i = 0; i < columns.size(); ++i) line += (i ? "\t" : "") + columns[i];
    std::cout << line << '\n';
    for (const auto& row : rows) {
        line.clear();
        for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "\t" : "") + cell(row[i]);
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
        std::vector<std::string> columns;
        for (int c = 0; c < q1ais.fieldCount(); ++c) columns.push_back(q1ais.fieldName(c));
        std::vector<std::vector<dbf::Value>> rows;
        for (int r = 0; r < q1ais.recordCount(); ++r) {
            rows.emplace_back();
            for (int c = 0; c < q1ais.fieldCount(); ++c) rows.back().push_back(q1ais.value(r, c));
        }
        printRows(columns, rows);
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
        if (outcome.hasRows) printRows(outcome.rows.columns, outcome.rows.rows);
        else std::cout << outcome.rowsAffected << '\n';
        return kSuccess;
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
