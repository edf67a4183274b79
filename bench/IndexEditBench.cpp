// One grid-style edit (one record's mail address and client-module number)
// on a 1,000,000-record table: without index tags, with `acc_mail` and
// `acc_cmid` tagged and the tags edited in place, and with the same tags
// rebuilt as a bigger change rebuilds them. Prints the times (best of 7, each
// on a fresh copy) and the bytes the edit hands to write calls (journal,
// index, table header; the record itself goes through a mapping).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "BenchSupport.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/change/TableOpener.h"
#include "platform/dbf/core/Value.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/table/Table.h"
#include "platform/dbf/table/TableCreator.h"

using namespace kimset;
using namespace kimset::dbf;

namespace {

// What this process has handed to write calls so far (Linux: /proc/self/io).
std::uint64_t bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value)
        if (name == "wchar:") return value;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t count =
        argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 1'000'000;
    const std::filesystem::path dir = bench::freshFolder("kimset-bench-index-");
    const auto plain = dir / "plain.dbf";
    const auto tagged = dir / "tagged.dbf";
    createTable(plain, {{"ACC_ID", FieldType::Integer},
                        {"ACC_MAIL", FieldType::Character, 60},
                        {"ACC_CMID", FieldType::Integer}});
    {
        Table t = TableOpener::open(plain, Table::Access::ReadWrite);
        const Field& id = *t.findField("ACC_ID");
        const Field& mail = *t.findField("ACC_MAIL");
        const Field& cmid = *t.findField("ACC_CMID");
        TableChange c(t);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t r = c.appendBlank();
            c.setValue(r, id, std::int64_t{r});
            // Addresses in no order of the records, as a practice enters them.
            const std::uint32_t k =
                static_cast<std::uint32_t>((std::uint64_t{i} * 2654435761u) % 4294967291u);
            c.setValue(r, mail, "praxis" + std::to_string(k) + "@kim.example");
            c.setValue(r, cmid, std::int64_t{k % 1000000});
        }
        c.commit();
    }
    std::filesystem::copy_file(plain, tagged);
    createStructuralIndex(tagged, {{"ACC_MAIL", "acc_mail"}, {"ACC_CMID", "acc_cmid"}});

    const auto work = dir / "work.dbf";
    const auto workIndex = dir / "work.cdx";
    const auto fresh = [&](const std::filesystem::path& table) {
        return [&, table] {
            std::filesystem::remove(workIndex);
            bench::freshCopy(table, work);
            if (table == tagged) bench::freshCopy(dir / "tagged.cdx", workIndex);
        };
    };
    std::uint64_t written = 0;
    const auto edit = [&](std::size_t inPlace,
                          const Value& mail = std::string("neu.adresse@praxis.kim.example"),
                          const Value& cmid = std::int64_t{4711}) {
        return [&, inPlace, mail, cmid] {
            const std::uint64_t before = bytesWritten();
            Table t = TableOpener::open(work, Table::Access::ReadWrite);
            TableChange c(t);
            c.editIndexInPlaceUpTo(inPlace);
            const std::uint32_t r = count / 2;
            c.setValue(r, *t.findField("ACC_MAIL"), mail);
            c.setValue(r, *t.findField("ACC_CMID"), cmid);
            c.commit();
            written = bytesWritten() - before;
        };
    };
    const double none = bench::bestOf(7, fresh(plain), edit(TableChange::kRecordsEditedInPlace));
    const std::uint64_t noneBytes = written;
    const double inPlace =
        bench::bestOf(7, fresh(tagged), edit(TableChange::kRecordsEditedInPlace));
    const std::uint64_t inPlaceBytes = written;
    const auto indexGrowth =
        std::filesystem::file_size(workIndex) - std::filesystem::file_size(dir / "tagged.cdx");
    // The same record edited again, its old values back: the leaves the
    // first edit split or left take it without a split, as most edits are.
    Value oldMail, oldCmid;
    {
        const Table t(tagged, Table::Access::ReadOnly);
        const std::uint8_t* data = t.recordData(count / 2);
        const Bytes record(data, data + t.recordLength());
        oldMail = t.value(record, *t.findField("ACC_MAIL"));
        oldCmid = t.value(record, *t.findField("ACC_CMID"));
    }
    const double again = bench::bestOf(
        7,
        [&] {
            fresh(tagged)();
            edit(TableChange::kRecordsEditedInPlace)();
        },
        edit(TableChange::kRecordsEditedInPlace, oldMail, oldCmid));
    const std::uint64_t againBytes = written;
    const double rebuild = bench::bestOf(7, fresh(tagged), edit(0));
    const std::uint64_t rebuildBytes = written;
    std::filesystem::remove_all(dir);
    std::printf("records: %u\n", count);
    std::printf("edit without tags:         %8.2f ms  %10llu bytes written\n", none * 1e3,
                static_cast<unsigned long long>(noneBytes));
    std::printf("edit, tags edited in place: %7.2f ms  %10llu bytes written (index grew %llu)\n",
                inPlace * 1e3, static_cast<unsigned long long>(inPlaceBytes),
                static_cast<unsigned long long>(indexGrowth));
    std::printf("the next edit, in place:   %8.2f ms  %10llu bytes written\n", again * 1e3,
                static_cast<unsigned long long>(againBytes));
    std::printf("edit, tags rebuilt:        %8.2f ms  %10llu bytes written\n", rebuild * 1e3,
                static_cast<unsigned long long>(rebuildBytes));
    std::printf("ratio in place / without tags: %.2f (the next edit %.2f)\n", inPlace / none,
                again / none);
    std::printf("ratio rebuilt / without tags: %.2f\n", rebuild / none);
}
