// kimset-cli: the account actions for scripts and the administrator, and a
// look into a data directory and its repair.
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Output.h"
#include "cli/RowPrinters.h"
#include "maintenance/AccountMaintenance.h"
#include "maintenance/DataDirectoryMaintenance.h"

namespace {

using namespace kimset;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kDamagedIndex = 3;

// The most a value or statement read from standard input may hold.
constexpr std::size_t kStandardInputLimit = 64u << 20;

const char* const kExitCodes =
    "Exit-Code: 0 bei Erfolg, 1 wenn die Aktion fehlschlägt, 2 bei falschem Aufruf,\n"
    "3 wenn check einen fehlerhaften Index findet (oder reindex ihn nicht beheben kann).\n";

// An option of a command: "--csv", or "--wait" with a value.
struct Option {
    const char* name;
    bool takesValue = false;
};

struct Call;

// A command: its options, the names of its arguments (those after
// `required` may be left out, a last name ending in "..." repeats) and its help.
struct Command {
    const char* name;
    std::vector<Option> options;
    std::vector<const char*> arguments;
    std::size_t required;
    const char* synopsis;
    const char* help;
    int (*run)(const Call& call, cli::Output& out, cli::Output& err);
};

// A call of a command as parsed: the options given and the arguments.
struct Call {
    const Command* command = nullptr;
    std::set<std::string> flags;
    std::optional<std::string> wait;
    std::vector<std::string> args;

    bool has(const char* flag) const { return flags.count(flag) != 0; }
};

// A call the program does not understand: one line naming the fault.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string helpHint(const Command* command) {
    return std::string(" (siehe „kimset-cli ") + (command ? command->name + std::string(" ") : "") +
           "--help“).";
}

cli::RowFormat formatOf(const Call& call) {
    if (call.has("--csv")) return cli::RowFormat::Csv;
    if (call.has("--csv-excel")) return cli::RowFormat::CsvExcel;
    if (call.has("--json")) return cli::RowFormat::Json;
    return cli::RowFormat::TabSeparated;
}

std::chrono::milliseconds lockWait(const Call& call) {
    if (!call.wait) return maintenance::kDefaultLockWait;
    std::string text = *call.wait;
    for (char& ch : text)
        if (ch == ',') ch = '.';
    double seconds = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !(seconds >= 0) ||
        seconds > 86400)
        throw UsageError(
            "Die Option „--wait“ erwartet eine Zahl von Sekunden (0 bis 86400), "
            "nicht „" +
            *call.wait + "“" + helpHint(call.command));
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

// The text of an argument given as "-": all of standard input, without one
// final line break.
std::string fromStandardInput() {
    auto text = cli::readStandardInput(kStandardInputLimit);
    if (!text)
        throw std::runtime_error(
            "Die Standardeingabe kann nicht gelesen werden oder ist länger als 64 MiB.");
    if (text->ends_with("\r\n"))
        text->resize(text->size() - 2);
    else if (text->ends_with("\n"))
        text->pop_back();
    return *text;
}

int list(const Call& call, cli::Output& out, cli::Output&) {
    maintenance::listAccounts(call.args[0], *cli::makeRowPrinter(formatOf(call), out));
    return kSuccess;
}

int set(const Call& call, cli::Output& out, cli::Output&) {
    if (call.has("--dry-run")) {
        out.write(maintenance::planClientModuleNumber(call.args[0], call.args[1]).summary() +
                  "\nEs wurde nichts geändert.\n");
        return kSuccess;
    }
    const maintenance::SetOptions options{!call.has("--no-backup"), lockWait(call)};
    const auto outcome = maintenance::setClientModuleNumber(call.args[0], call.args[1], options);
    if (outcome.backup)
        out.write("Die alten Nummern sind gesichert in „" + *outcome.backup + "“.\n");
    out.write(outcome.summary() + "\n");
    if (outcome.accounts) out.write(std::string(maintenance::kRestartPrompt) + "\n");
    return kSuccess;
}

int restore(const Call& call, cli::Output& out, cli::Output&) {
    const auto outcome =
        maintenance::restoreClientModuleNumbers(call.args[0], call.args[1], lockWait(call));
    out.write(outcome.summary() + "\n");
    for (const auto& account : outcome.leftAlone)
        out.write("  Datensatz " + std::to_string(account.record) + " (" + account.mail +
                  "): " + account.reason + "\n");
    if (outcome.restored) out.write(std::string(maintenance::kRestartPrompt) + "\n");
    return kSuccess;
}

int query(const Call& call, cli::Output& out, cli::Output&) {
    std::vector<std::string> args = call.args;
    bool inputUsed = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "-") continue;
        if (inputUsed)
            throw UsageError("Nur eine Angabe kann „-“ sein und aus der Standardeingabe kommen" +
                             helpHint(call.command));
        inputUsed = true;
        args[i] = fromStandardInput();
    }
    const auto format = formatOf(call);
    const auto rows = cli::makeRowPrinter(format, out);
    const auto changed = maintenance::runStatement(
        args[0], args[1], std::vector<std::string>(args.begin() + 2, args.end()), *rows,
        lockWait(call));
    if (changed)
        out.write(format == cli::RowFormat::Json
                      ? "{\"changes\":" + std::to_string(*changed) + "}\n"
                      : std::to_string(*changed) + "\n");
    return kSuccess;
}

// One line per tag: the table, the tag, what was found; one line for a
// table without tags, or whose check stopped as a whole.
int printFindings(const std::vector<maintenance::TableFinding>& findings, cli::Output& out) {
    using State = maintenance::TagFinding::State;
    bool damaged = false;
    bool complete = true;
    for (const auto& table : findings) {
        if (table.problem || table.tags.empty())
            out.write(table.table + "\t" + table.problem.value_or("ok") + "\n");
        complete = complete && !table.problem;
        for (const auto& tag : table.tags) {
            std::string state;
            switch (tag.state) {
                case State::Consistent:
                    state = "ok";
                    break;
                case State::Rebuilt:
                    state = "neu aufgebaut";
                    break;
                case State::Damaged:
                    state = "fehlerhaft: " + tag.detail;
                    damaged = true;
                    break;
                case State::NotCheckable:
                    state = "nicht prüfbar: " + tag.detail;
                    complete = false;
                    break;
            }
            out.write(table.table + "\t" + tag.tag + "\t" + state + "\n");
        }
    }
    return damaged ? kDamagedIndex : complete ? kSuccess : kFailure;
}

std::string optionalArgument(const Call& call, std::size_t i) {
    return call.args.size() > i ? call.args[i] : "";
}

int check(const Call& call, cli::Output& out, cli::Output&) {
    return printFindings(maintenance::checkIndexes(call.args[0], optionalArgument(call, 1)), out);
}

int reindex(const Call& call, cli::Output& out, cli::Output&) {
    return printFindings(
        maintenance::rebuildIndexes(call.args[0], optionalArgument(call, 1), lockWait(call)), out);
}

const Option kWait{"--wait", true};
const std::vector<Option> kFormats{{"--csv"}, {"--csv-excel"}, {"--json"}};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"list",
         kFormats,
         {"VERZEICHNIS"},
         1,
         "list [--csv|--csv-excel|--json] VERZEICHNIS",
         "      Zeigt acc_mail und acc_cmid aller Konten der Tabelle kom_acc.\n"
         "      Beispiel: kimset-cli list /srv/tarvo/daten\n",
         list},
        {"set",
         {{"--dry-run"}, {"--no-backup"}, kWait},
         {"VERZEICHNIS", "NUMMER"},
         2,
         "set [--dry-run] [--no-backup] [--wait SEKUNDEN] VERZEICHNIS NUMMER",
         "      Schreibt NUMMER in acc_cmid aller Konten: eine ganze Zahl, dezimal oder\n"
         "      hexadezimal ($1A, 0x1A). Vorher werden Satznummer, acc_mail und die alte\n"
         "      Nummer jedes Kontos, dessen Nummer sich ändert, in einer Sicherung im\n"
         "      eigenen Ordner des Benutzers abgelegt (der Name wird ausgegeben); restore\n"
         "      schreibt sie zurück. Danach muss Tarvo neu gestartet werden.\n"
         "      --dry-run      ändert nichts und zeigt, wie viele Konten sich ändern würden\n"
         "      --no-backup    ohne Sicherung\n"
         "      --wait SEKUNDEN  so lange auf eine Sperre von Tarvo warten (sonst 1 Sekunde)\n"
         "      Beispiel: kimset-cli set --dry-run /srv/tarvo/daten 3\n",
         set},
        {"restore",
         {kWait},
         {"VERZEICHNIS", "DATEI"},
         2,
         "restore [--wait SEKUNDEN] VERZEICHNIS DATEI",
         "      Schreibt die Nummern einer Sicherung von set zurück, in einer Änderung, die\n"
         "      ganz oder gar nicht geschieht: nur bei Konten, die noch die Nummer von set\n"
         "      und dieselbe Mail-Adresse haben. Jedes andere Konto wird mit dem Grund genannt.\n"
         "      Beispiel: kimset-cli restore /srv/tarvo/daten \\\n"
         "                    ~/.local/state/kimset/sicherung-20270104-003102.tsv\n",
         restore},
        {"query",
         {{"--csv"}, {"--csv-excel"}, {"--json"}, kWait},
         {"VERZEICHNIS", "SQL", "WERT..."},
         2,
         "query [--csv|--csv-excel|--json] [--wait SEKUNDEN] VERZEICHNIS SQL [WERT...]",
         "      Führt eine SQL-Anweisung aus (SELECT, INSERT, UPDATE oder DELETE auf den\n"
         "      Tabellen des Verzeichnisses). Die WERTE werden der Reihe nach als Text an die\n"
         "      \"?\" gebunden; eine Zahlenspalte macht eine Zahl daraus. Eine Abfrage gibt\n"
         "      ihre Zeilen aus, jede andere Anweisung die Zahl der geänderten Zeilen.\n"
         "      SQL oder ein WERT als \"-\" wird aus der Standardeingabe gelesen (ohne den\n"
         "      letzten Zeilenumbruch).\n"
         "      --csv gibt CSV nach RFC 4180 aus, --csv-excel CSV für Excel (\";\",\n"
         "      Dezimalkomma, BOM), --json ein JSON-Array von Objekten.\n"
         "      Beispiel: kimset-cli query --csv /srv/tarvo/daten \\\n"
         "                    \"select acc_mail from kom_acc where acc_cmid = ?\" 3\n",
         query},
        {"check",
         {},
         {"VERZEICHNIS", "TABELLE"},
         1,
         "check VERZEICHNIS [TABELLE]",
         "      Prüft die Strukturindizes (.cdx) aller Tabellen oder einer Tabelle (mit oder\n"
         "      ohne .dbf) gegen die Daten, ohne etwas zu ändern; eine Zeile je Index-Tag:\n"
         "      ok, fehlerhaft (mit Datensatz und Schlüssel) oder nicht prüfbar (mit Grund).\n"
         "      Beispiel: kimset-cli check /srv/tarvo/daten kom_acc\n",
         check},
        {"reindex",
         {kWait},
         {"VERZEICHNIS", "TABELLE"},
         1,
         "reindex [--wait SEKUNDEN] VERZEICHNIS [TABELLE]",
         "      Baut die Index-Tags aller Tabellen oder einer Tabelle aus ihren Datensätzen\n"
         "      neu auf, wo sie nicht stimmen, unter den Sperren von Tarvo. Ein Tag, dessen\n"
         "      Ausdruck KimSet nicht berechnen kann, bleibt, wie er ist, und wird genannt.\n"
         "      Beispiel: kimset-cli reindex /srv/tarvo/daten kom_acc\n",
         reindex},
    };
    return all;
}

std::string commandHelp(const Command& command) {
    return "  kimset-cli " + std::string(command.synopsis) + "\n" + command.help;
}

std::string fullHelp() {
    std::string text = "Aufruf:\n";
    for (const auto& command : commands()) text += commandHelp(command);
    text +=
        "  kimset-cli BEFEHL --help  zeigt die Hilfe eines Befehls\n"
        "  kimset-cli --help         zeigt diese Hilfe\n"
        "  kimset-cli --version      zeigt die Version\n"
        "Optionen stehen vor dem VERZEICHNIS; \"--\" beendet sie.\n"
        "Ausgabe ohne Option: Tabulator-getrennte Zeilen unter einer Kopfzeile.\n";
    return text + kExitCodes;
}

const Option* findOption(const Command& command, const std::string& name) {
    for (const auto& option : command.options)
        if (name == option.name) return &option;
    return nullptr;
}

// Options (and "--help") until the first argument or "--", then arguments.
Call parse(const std::vector<std::string>& args) {
    Call call;
    for (const auto& command : commands())
        if (args[0] == command.name) call.command = &command;
    if (!call.command) {
        if (args[0].starts_with("-"))
            throw UsageError("Unbekannte Option „" + args[0] + "“" + helpHint(nullptr));
        throw UsageError("Unbekannter Befehl „" + args[0] + "“" + helpHint(nullptr));
    }
    const Command& command = *call.command;
    bool options = true;
    std::vector<std::string> formats;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (!options || arg == "-" || !arg.starts_with("-")) {
            options = false;
            call.args.push_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            call.flags.insert("--help");
            continue;
        }
        const auto equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const Option* option = findOption(command, name);
        if (!option)
            throw UsageError("Unbekannte Option „" + arg + "“ für „" + command.name + "“" +
                             helpHint(&command));
        if (option->takesValue) {
            if (equals != std::string::npos)
                call.wait = arg.substr(equals + 1);
            else if (i + 1 < args.size())
                call.wait = args[++i];
            else
                throw UsageError("Die Option „" + name + "“ braucht einen Wert" +
                                 helpHint(&command));
        } else if (equals != std::string::npos) {
            throw UsageError("Die Option „" + name + "“ nimmt keinen Wert" + helpHint(&command));
        } else {
            if (name == "--csv" || name == "--csv-excel" || name == "--json")
                formats.push_back(name);
            call.flags.insert(name);
        }
    }
    if (call.has("--help")) return call;
    if (formats.size() > 1 && formats[0] != formats[1])
        throw UsageError("Die Optionen „" + formats[0] + "“ und „" + formats[1] +
                         "“ schließen einander aus" + helpHint(&command));
    const bool repeats = std::string_view(command.arguments.back()).ends_with("...");
    if (call.args.size() < command.required)
        throw UsageError(std::string("Bei „") + command.name + "“ fehlt " +
                         command.arguments[call.args.size()] + helpHint(&command));
    if (!repeats && call.args.size() > command.arguments.size())
        throw UsageError(std::string("Zu viele Angaben für „") + command.name + "“: „" +
                         call.args[command.arguments.size()] + "“" + helpHint(&command));
    lockWait(call);  // a bad number of seconds is a wrong call before anything runs
    return call;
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
        out.write(fullHelp());
        return afterOutput(kSuccess, out, err);
    }
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        out.write("kimset-cli " KIMSET_VERSION "\n");
        return afterOutput(kSuccess, out, err);
    }
    Call call;
    try {
        if (args.empty()) throw UsageError("Es fehlt ein Befehl" + helpHint(nullptr));
        call = parse(args);
    } catch (const UsageError& e) {
        err.write(std::string("kimset-cli: ") + e.what() + "\n");
        return kUsage;
    }
    if (call.has("--help")) {
        out.write("Aufruf:\n" + commandHelp(*call.command) + kExitCodes);
        return afterOutput(kSuccess, out, err);
    }
    const auto rolledBackBefore = maintenance::interruptedChangesRolledBack();
    const auto noteRollback = [&] {
        if (maintenance::interruptedChangesRolledBack() != rolledBackBefore)
            err.write(
                "kimset-cli: Eine unterbrochene Änderung wurde zurückgenommen. Tarvo kann in der "
                "Zwischenzeit gemischte Werte gesehen haben.\n");
    };
    int code = kSuccess;
    try {
        code = call.command->run(call, out, err);
    } catch (const UsageError& e) {
        out.flush();
        err.write(std::string("kimset-cli: ") + e.what() + "\n");
        return kUsage;
    } catch (const std::exception& e) {
        out.flush();
        noteRollback();
        err.write(std::string("kimset-cli: ") + e.what() + "\n");
        return kFailure;
    }
    noteRollback();
    return afterOutput(code, out, err);
}

}  // namespace

// On Windows the arguments arrive as UTF-16 and are passed on as UTF-8.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::u8string text = std::filesystem::path(argv[i]).u8string();
        args.emplace_back(text.begin(), text.end());
    }
    return runCli(args);
}
#else
int main(int argc, char** argv) { return runCli(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
