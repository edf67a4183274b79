// kimset-cli: the two account actions for scripts, and a look into a data directory.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/Output.h"
#include "cli/RowPrinters.h"
#include "data/TADOConnection.h"
#include "data/TADOQuery.h"
#include "dbf/os/PathText.h"
#include "maintenance/AccountMaintenance.h"

namespace {

using namespace kimset;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

const char* const kUsageText =
    "Aufruf:\n"
    "  kimset-cli list VERZEICHNIS\n"
    "      Zeigt acc_mail und acc_cmid aller Konten der Tabelle kom_acc.\n"
    "      Beispiel: kimset-cli list /srv/tarvo/daten\n"
    "  kimset-cli set VERZEICHNIS NUMMER\n"
    "      Schreibt NUMMER in acc_cmid aller Konten: eine ganze Zahl, dezimal oder\n"
    "      hexadezimal ($1A, 0x1A). Danach muss Tarvo neu gestartet werden.\n"
    "      Beispiel: kimset-cli set /srv/tarvo/daten 3\n"
    "  kimset-cli query [--csv|--json] VERZEICHNIS SQL [WERT...]\n"
    "      Führt eine SQL-Anweisung aus (SELECT, INSERT, UPDATE oder DELETE auf den\n"
    "      Tabellen des Verzeichnisses). Die WERTE werden der Reihe nach als Text an die\n"
    "      \"?\" gebunden; eine Zahlenspalte macht eine Zahl daraus. Eine Abfrage gibt\n"
    "      ihre Zeilen aus, jede andere Anweisung die Zahl der geänderten Zeilen.\n"
    "      --csv gibt CSV nach RFC 4180 aus, --json ein JSON-Array von Objekten.\n"
    "      Beispiel: kimset-cli query --csv /srv/tarvo/daten \\\n"
    "                    \"select acc_mail from kom_acc where acc_cmid = ?\" 3\n"
    "  kimset-cli check VERZEICHNIS [TABELLE]\n"
    "      Prüft die Strukturindizes (.cdx) aller Tabellen oder einer Tabelle gegen\n"
    "      die Daten, ohne etwas zu ändern; eine Zeile je Index-Tag: ok, fehlerhaft\n"
    "      (mit Datensatz und Schlüssel) oder nicht prüfbar (mit dem Grund).\n"
    "      Beispiel: kimset-cli check /srv/tarvo/daten kom_acc\n"
    "  kimset-cli --help     zeigt diese Hilfe\n"
    "  kimset-cli --version  zeigt die Version\n"
    "Ausgabe ohne Option: Tabulator-getrennte Zeilen unter einer Kopfzeile.\n"
    "Exit-Code: 0 bei Erfolg, 1 wenn die Aktion fehlschlägt, 2 bei falschem Aufruf.\n";

std::optional<cli::RowFormat> formatOption(const std::string& arg) {
    if (arg == "--csv") return cli::RowFormat::Csv;
    if (arg == "--json") return cli::RowFormat::Json;
    return std::nullopt;
}

int query(std::vector<std::string> args, cli::Output& out) {
    auto format = cli::RowFormat::TabSeparated;
    if (args.size() > 1 && args[1].starts_with("--")) {
        const auto option = formatOption(args[1]);
        if (!option) return kUsage;
        format = *option;
        args.erase(args.begin() + 1);
    }
    if (args.size() < 3) return kUsage;
    const auto rows = cli::makeRowPrinter(format, out);
    const auto changed = maintenance::runStatement(
        args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()), *rows);
    if (changed) out.write(std::to_string(*changed) + "\n");
    return kSuccess;
}

int run(const std::vector<std::string>& args, cli::Output& out) {
    const std::string& command = args[0];
    if (command == "list" && args.size() == 2) {
        maintenance::listAccounts(args[1], *cli::makeRowPrinter(cli::RowFormat::TabSeparated, out));
        return kSuccess;
    }
    if (command == "set" && args.size() == 3) {
        data::TADOConnection vais;
        vais.setConnectionString(maintenance::buildConnectionString(args[1]));
        data::TADOQuery q1ais(&vais);
        maintenance::setClientModuleNumber(q1ais, args[2]);
        out.write(std::string(maintenance::kRestartPrompt) + "\n");
        return kSuccess;
    }
    if (command == "query") return query(args, out);
    if (command == "check" && (args.size() == 2 || args.size() == 3)) {
        // One line per tag: the table, the tag, "ok" or what is wrong; one line
        // for a table without tags, or whose check stopped as a whole.
        bool consistent = true;
        for (const auto& report :
             maintenance::checkIndexes(args[1], args.size() == 3 ? args[2] : "")) {
            if (report.problem || report.tags.empty())
                out.write(report.table + "\t" + report.problem.value_or("ok") + "\n");
            consistent = consistent && !report.problem;
            for (const auto& tag : report.tags) {
                using State = dbf::TagCheck::State;
                const std::string state = tag.state == State::Consistent ? "ok"
                                          : tag.state == State::Fault
                                              ? "fehlerhaft: " + tag.detail
                                              : "nicht prüfbar: " + tag.detail;
                out.write(report.table + "\t" + tag.tag + "\t" + state + "\n");
                consistent = consistent && tag.state == State::Consistent;
            }
        }
        return consistent ? kSuccess : kFailure;
    }
    return kUsage;
}

// `code`, unless standard output could not be written (a full disk, a
// closed pipe): a script must not take lost rows for a success.
int afterOutput(int code, cli::Output& out, cli::Output& err) {
    out.flush();
    if (!out.failed()) return code;
    err.write("kimset-cli: Die Ausgabe konnte nicht geschrieben werden.\n");
    return kFailure;
}

// `args`: the arguments after the program's name, as UTF-8.
int runCli(const std::vector<std::string>& args) {
    cli::Output out;
    cli::Output err(cli::StandardStream::Error);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out.write(kUsageText);
        return afterOutput(kSuccess, out, err);
    }
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        out.write("kimset-cli " KIMSET_VERSION "\n");
        return afterOutput(kSuccess, out, err);
    }
    int code = kUsage;
    if (!args.empty()) {
        try {
            code = run(args, out);
        } catch (const std::exception& e) {
            out.flush();
            err.write(std::string("kimset-cli: ") + e.what() + "\n");
            return kFailure;
        }
    }
    if (code == kUsage) err.write(kUsageText);
    return afterOutput(code, out, err);
}

}  // namespace

// On Windows the arguments arrive as UTF-16 and are passed on as UTF-8.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(dbf::pathText(std::filesystem::path(argv[i])));
    return runCli(args);
}
#else
int main(int argc, char** argv) { return runCli(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
