// Creates a demo data directory with a kom_acc table, unless it exists: a
// handful of accounts by default, or as many as asked for, for trying out and
// measuring KimSet on large tables.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "DemoData.h"

namespace {

// A table file stays under FoxPro's 2 GB with room to spare.
constexpr std::uint32_t kMaxRows = 10'000'000;

constexpr const char* kUsage =
    "Aufruf: kimset-make-demo-data [--rows ANZAHL] [--cmid-index] VERZEICHNIS\n"
    "Legt im VERZEICHNIS die Tabelle kom_acc mit ANZAHL Konten an (ohne --rows: 6),\n"
    "mit --cmid-index auch mit einem Index-Tag auf acc_cmid. Eine vorhandene Tabelle\n"
    "bleibt unverändert.\n";

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t rows = 6;
    bool cmidIndex = false;
    std::filesystem::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--cmid-index") {
            cmidIndex = true;
        } else if (arg == "--rows" && i + 1 < argc) {
            const std::string_view n = argv[++i];
            const auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), rows);
            if (error != std::errc() || end != n.data() + n.size() || rows > kMaxRows) {
                std::cerr << "Die Anzahl „" << n << "“ ist keine ganze Zahl von 0 bis " << kMaxRows
                          << ".\n";
                return 2;
            }
        } else if (dir.empty() && !arg.starts_with("-")) {
            dir = arg;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (dir.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (std::filesystem::exists(dir / "kom_acc.dbf")) return 0;
    try {
        kimset::demo::createKomAcc(dir, kimset::demo::sampleAccounts(rows),
                                   kimset::demo::ClientModuleColumn::Integer, cmidIndex);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    std::cout << "Demo-Daten angelegt: " << std::filesystem::absolute(dir).string() << '\n';
    return 0;
}
