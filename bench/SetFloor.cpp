// The floor for `kimset-cli set DIR NUMBER`: writes NUMBER into acc_cmid of
// every record of DIR/kom_acc.dbf through a shared memory map, then msync and
// fsync. No journal, no locks, no index: the least work that leaves the same
// bytes on disk.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "BenchSupport.h"
#include "platform/dbf/table/Table.h"

using namespace kimset;

int main(int argc, char** argv) {
    std::int32_t value = 0;
    const std::string_view number = argc == 3 ? argv[2] : "";
    if (argc != 3 ||
        std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) {
        std::cerr << "Aufruf: set_floor VERZEICHNIS NUMMER\n";
        return 2;
    }
    const std::filesystem::path table = std::filesystem::path(argv[1]) / "kom_acc.dbf";
    try {
        std::uint64_t header = 0, length = 0, count = 0, offset = 0;
        {
            const dbf::Table probe(table, dbf::Table::Access::ReadOnly);
            header = probe.headerLength();
            length = probe.recordLength();
            count = probe.recordCount();
            const dbf::Field* cmid = probe.findField("ACC_CMID");
            if (!cmid) throw dbf::DbfError(table.string() + " hat kein Feld ACC_CMID.");
            offset = cmid->offset;
        }
        bench::mapLoop(table, header, length, count, offset, value);
        dbf::File(table, dbf::File::Mode::ReadWrite).sync();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
