// Creates a demo data directory with a kom_acc table, unless it exists.
#include <filesystem>
#include <iostream>

#include "DemoData.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Aufruf: kimset-make-demo-data VERZEICHNIS\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    if (std::filesystem::exists(dir / "kom_acc.dbf")) return 0;
    try {
        kimset::demo::createKomAcc(dir, kimset::demo::sampleAccounts(6));
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    std::cout << "Demo-Daten angelegt: " << std::filesystem::absolute(dir).string() << '\n';
    return 0;
}
