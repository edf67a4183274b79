// Sets an I and an N column in every record of a 1,000,000-record table
// through the engine (journal, locks, sync included) and compares the time
// with a plain memory-map loop that writes the same bytes.
#include <cstdlib>
#include <iostream>
#include <string>

#include "BenchSupport.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"

using namespace kimset;
using namespace kimset::dbf;

int main(int argc, char** argv) {
    const std::uint32_t count =
        argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 1'000'000;
    const std::filesystem::path dir = bench::freshFolder("kimset-bench-engine-");
    const auto master = dir / "master.dbf";
    createTable(master, {{"MAIL", FieldType::Character, 40},
                         {"CMID", FieldType::Integer},
                         {"NUM", FieldType::Numeric, 10}});
    {
        Table t = TableOpener::open(master, Table::Access::ReadWrite);
        TableChange c(t);
        for (std::uint32_t i = 0; i < count; ++i) c.appendBlank();
        c.commit();
    }
    const auto work = dir / "work.dbf";
    const auto fresh = [&] { bench::freshCopy(master, work); };

    Table probe(master, Table::Access::ReadOnly);
    const auto cmidOffset = probe.findField("CMID")->offset;
    const auto numOffset = probe.findField("NUM")->offset;
    const double loop = bench::bestOf(3, fresh, [&] {
        bench::mapLoop(work, probe.headerLength(), probe.recordLength(), count, cmidOffset, 4711,
                       numOffset, 10);
    });
    const double engine = bench::bestOf(3, fresh, [&] {
        Table t = TableOpener::open(work, Table::Access::ReadWrite);
        const Field& cmid = *t.findField("CMID");
        const Field& num = *t.findField("NUM");
        TableChange c(t);
        for (std::uint32_t r = 1; r <= count; ++r) {
            c.setValue(r, cmid, std::int64_t{4711});
            c.setValue(r, num, std::int64_t{4711});
        }
        c.commit();
    });
    std::filesystem::remove_all(dir);
    std::printf("records: %u\nmemory-map loop: %.3f s\nengine: %.3f s\nratio: %.2f\n", count, loop,
                engine, engine / loop);
    return 0;
}
