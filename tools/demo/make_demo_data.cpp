// Creates a demo data directory with a kom_acc table, unless it exists: a
// handful of accounts by default, or as many as asked for, for trying out and
// measuring KimSet on large tables.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbf/os/PathText.h"
#include "tools/demo/DemoData.h"

namespace {

// A table file stays under FoxPro's 2 GB with room to spare.
constexpr std::uint32_t kMaxRows = 10'000'000;

constexpr const char* kUsage =
    "Aufruf: kimset-make-demo-data [--rows ANZAHL] [--cmid-index] VERZEICHNIS\n"
    "Legt im VERZEICHNIS die Tabelle kom_acc mit ANZAHL Konten an (ohne --rows: 6),\n"
    "mit --cmid-index auch mit einem Index-Tag auf acc_cmid. Eine vorhandene Tabelle\n"
    "bleibt unverändert.\n";

// Why a folder could not be made, in German (the library's text is English).
std::string reason(const std::error_code& error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return "keine Berechtigung";
    if (error == std::errc::read_only_file_system) return "das Laufwerk ist schreibgeschützt";
    if (error == std::errc::no_space_on_device) return "der Datenträger ist voll";
    if (error == std::errc::not_a_directory || error == std::errc::file_exists)
        return "ein Teil des Pfads ist eine Datei";
    if (error == std::errc::filename_too_long) return "der Pfad ist zu lang oder ungültig";
    if (error == std::errc::no_such_file_or_directory) return "ein Teil des Pfads fehlt";
    return "Fehler " + std::to_string(error.value());
}

int run(const std::vector<std::string>& args) {
    const auto argc = args.size();
    std::uint32_t rows = 6;
    bool cmidIndex = false;
    std::filesystem::path dir;
    for (std::size_t i = 0; i < argc; ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--cmid-index") {
            cmidIndex = true;
        } else if (arg == "--rows" && i + 1 < argc) {
            const std::string_view n = args[++i];
            const auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), rows);
            if (error != std::errc() || end != n.data() + n.size() || rows > kMaxRows) {
                std::cerr << "Die Anzahl „" << n << "“ ist keine ganze Zahl von 0 bis " << kMaxRows
                          << ".\n";
                return 2;
            }
        } else if (dir.empty() && !arg.starts_with("-")) {
            dir = kimset::dbf::pathFromText(arg);
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (dir.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        // A drive that is not there (Windows) is named as such.
        std::error_code error;
        if (dir.has_root_name() && !std::filesystem::exists(dir.root_path(), error)) {
            std::cerr << "Das Laufwerk „" << kimset::dbf::pathText(dir.root_name())
                      << "“ gibt es nicht.\n";
            return 1;
        }
        if (std::filesystem::exists(dir / "kom_acc.dbf", error)) return 0;
        if (!std::filesystem::create_directories(dir, error) && error) {
            std::cerr << "Der Ordner „" << kimset::dbf::pathText(dir)
                      << "“ kann nicht angelegt werden: " << reason(error) << ".\n";
            return 1;
        }
        kimset::demo::createKomAcc(dir, kimset::demo::sampleAccounts(rows),
                                   kimset::demo::ClientModuleColumn::Integer, cmidIndex);
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "Der Ordner „" << kimset::dbf::pathText(dir)
                  << "“ kann nicht angelegt werden: " << reason(e.code()) << ".\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    std::cout << "Demo-Daten angelegt: " << kimset::dbf::pathText(std::filesystem::absolute(dir))
              << '\n';
    return 0;
}

}  // namespace

// The arguments as UTF-8: on Windows they arrive as UTF-16.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(kimset::dbf::pathText(argv[i]));
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
