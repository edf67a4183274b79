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
#include "maintenance/RowReceiver.h"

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

// Writes through one buffer of its own: rows are printed as they are read.
class Output {
  public:
    ~Output() { flush(); }
    void write(std::string_view text) {
        m_buffer += text;
        if (m_buffer.size() >= kFlushAt) flush();
    }
    void flush() {
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout);
        m_buffer.clear();
    }

  private:
    static constexpr std::size_t kFlushAt = 1 << 16;
    std::string m_buffer;
};

// Tab-separated: a header line of column names, then one line per row; tabs,
// line breaks and backslashes in a value are escaped, so each row stays one line.
class TabSeparated : public maintenance::RowReceiver {
  public:
    explicit TabSeparated(Output& out) : m_out(out) {}
    void columns(const std::vector<std::string>& names) override {
        for (std::size_t c = 0; c < names.size(); ++c) {
            if (c) m_out.write("\t");
            m_out.write(names[c]);
        }
        m_out.write("\n");
    }
    void row(const std::vector<dbf::Value>& values) override {
        m_line.clear();
        for (std::size_t c = 0; c < values.size(); ++c) {
            if (c) m_line += '\t';
            appendEscaped(dbf::toDisplayText(values[c]));
        }
        m_line += '\n';
        m_out.write(m_line);
    }

  private:
    void appendEscaped(const std::string& text) {
        for (char ch : text) {
            switch (ch) {
                case '\t':
                    m_line += "\\t";
                    break;
                case '\n':
                    m_line += "\\n";
                    break;
                case '\r':
                    m_line += "\\r";
                    break;
                case '\\':
                    m_line += "\\\\";
                    break;
                default:
                    m_line += ch;
            }
        }
    }

    Output& m_out;
    std::string m_line;
};

int run(const std::vector<std::string>& args) {
    const std::string& command = args[0];
    if (command == "list" && args.size() == 2) {
        Output out;
        TabSeparated rows(out);
        maintenance::listAccounts(args[1], rows);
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
        Output out;
        TabSeparated rows(out);
        const auto changed = maintenance::runStatement(
            args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()), rows);
        if (changed) out.write(std::to_string(*changed) + "\n");
        return kSuccess;
    }
    if (command == "check" && (args.size() == 2 || args.size() == 3)) {
        bool consistent = true;
        for (const auto& report :
             maintenance::checkIndexes(args[1], args.size() == 3 ? args[2] : "")) {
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
        std::fflush(stdout);
        std::cerr << "kimset-cli: " << e.what() << '\n';
        return kFailure;
    }
}
