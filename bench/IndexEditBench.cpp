// One grid-style edit (one record's mail address and client-module number)
// on a 1,000,000-record table: without index tags, with `acc_mail` and
// `acc_cmid` tagged and the tags edited in place, and with the same tags
// rebuilt as a bigger change rebuilds them. Runs the jobs in interleaved
// rounds (15 unless told), each edit on a fresh synced copy, and prints the
// medians of their times and their ratios, and the bytes each edit hands to
// write calls (journal, index, the record, table header).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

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
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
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
    const auto builtSize = std::filesystem::file_size(dir / "tagged.cdx");

    const auto work = dir / "work.dbf";
    const auto workIndex = dir / "work.cdx";
    const auto fresh = [&](const std::filesystem::path& table) {
        return [&, table] {
            std::filesystem::remove(workIndex);
            bench::freshCopy(table, work);
            if (table == tagged) bench::freshCopy(dir / "tagged.cdx", workIndex);
            // The file system's journal committed too (the file removed, the
            // copies' blocks), so that no edit's sync carries the job before.
            const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            if (folder < 0 || ::syncfs(folder) != 0) std::perror("syncfs");
            if (folder >= 0) ::close(folder);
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
    // The old values of the record edited, which the next edit writes back.
    Value oldMail, oldCmid;
    {
        const Table t(tagged, Table::Access::ReadOnly);
        const std::uint8_t* data = t.recordData(count / 2);
        const Bytes record(data, data + t.recordLength());
        oldMail = t.value(record, *t.findField("ACC_MAIL"));
        oldCmid = t.value(record, *t.findField("ACC_CMID"));
    }
    // The jobs, one of each a round: ratios of jobs run side by side, so
    // that what else the machine does weighs on each alike.
    struct Job {
        std::function<void()> prepare, action;
        std::vector<double> times;
        std::uint64_t bytes = 0;
    };
    Job none{fresh(plain), edit(TableChange::kRecordsEditedInPlace), {}};
    Job inPlace{fresh(tagged), edit(TableChange::kRecordsEditedInPlace), {}};
    // The same record edited again, its old values back: the leaves the
    // first edit left take it without a split, as most edits are.
    Job again{[&] {
                  fresh(tagged)();
                  edit(TableChange::kRecordsEditedInPlace)();
              },
              edit(TableChange::kRecordsEditedInPlace, oldMail, oldCmid),
              {}};
    Job rebuild{fresh(tagged), edit(0), {}};
    std::uint64_t indexGrowth = 0;
    for (int round = 0; round < rounds; ++round)
        for (Job* job : {&none, &inPlace, &again, &rebuild}) {
            job->times.push_back(bench::bestOf(1, job->prepare, job->action));
            job->bytes = round == 0 ? written : std::min(job->bytes, written);
            if (job == &inPlace)
                indexGrowth = std::filesystem::file_size(workIndex) -
                              std::filesystem::file_size(dir / "tagged.cdx");
        }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::filesystem::remove_all(dir);
    std::printf("records: %u, index as built: %llu bytes; medians of %d interleaved rounds\n",
                count, static_cast<unsigned long long>(builtSize), rounds);
    const auto line = [&](const char* what, const Job& job, const char* more = "") {
        std::printf("%-28s %8.2f ms (best %.2f)  %10llu bytes written%s\n", what,
                    median(job.times) * 1e3,
                    *std::min_element(job.times.begin(), job.times.end()) * 1e3,
                    static_cast<unsigned long long>(job.bytes), more);
    };
    line("edit without tags:", none);
    const std::string grew = " (index grew " + std::to_string(indexGrowth) + ")";
    line("edit, tags edited in place:", inPlace, grew.c_str());
    line("the next edit, in place:", again);
    line("edit, tags rebuilt:", rebuild);
    std::printf("ratio in place / without tags: %.2f (the next edit %.2f)\n",
                median(inPlace.times) / median(none.times),
                median(again.times) / median(none.times));
    std::printf("ratio rebuilt / without tags: %.2f\n", median(rebuild.times) / median(none.times));
}
