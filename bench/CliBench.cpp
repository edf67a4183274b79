// kimset-cli set and list on a 1,000,000-record kom_acc; set is compared with
// the memory-map loop that writes the same acc_cmid bytes.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DemoData.h"
#include "dbf/Table.h"

using namespace kimset;

namespace {

// The peak resident memory of one run of `program` with `args`, its output
// thrown away, in kB. Read from the running child's /proc status: the
// rusage of a child forked from this large process would report this
// process's own peak.
long peakMemoryKb(const std::string& program, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    long peak = 0;
    int status = 0;
    const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
    // Until the child has exec'ed, it still shows this process's pages.
    const std::string name = std::filesystem::path(program).filename().string().substr(0, 15);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        std::ifstream in(statusFile);
        bool started = false;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("Name:")) started = line.ends_with(name);
            if (started && line.starts_with("VmHWM:"))
                peak = std::max(peak, std::atol(line.c_str() + 6));
        }
        ::usleep(1000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "fehlgeschlagen: " << program << '\n';
        std::exit(1);
    }
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "Aufruf: cli_bench PFAD/kimset-cli [ANZAHL]\n";
        return 2;
    }
    const std::string cli = argv[1];
    const std::size_t count = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 1'000'000;
    const auto dir = std::filesystem::temp_directory_path() / "kimset-bench-cli";
    const auto master = dir / "master";
    const auto work = dir / "work";
    std::filesystem::remove_all(dir);
    demo::createKomAcc(master, demo::sampleAccounts(count));
    // The work directory as a fresh copy of `from`'s table and index.
    const auto freshFrom = [&](const std::filesystem::path& from) {
        return [&work, from] {
            std::filesystem::create_directories(work);
            for (const char* file : {"kom_acc.dbf", "kom_acc.cdx"})
                bench::freshCopy(from / file, work / file);
        };
    };
    const auto fresh = freshFrom(master);
    dbf::Table probe(master / "kom_acc.dbf", dbf::Table::Access::ReadOnly);
    const auto offset = probe.findField("ACC_CMID")->offset;
    const double loop = bench::bestOf(3, fresh, [&] {
        bench::mapLoop(work / "kom_acc.dbf", probe.headerLength(), probe.recordLength(), count,
                       offset, 26);
    });
    const auto run = [&](const std::string& args) {
        const std::string command = cli + " " + args + " > /dev/null";
        if (std::system(command.c_str()) != 0) {
            std::cerr << "fehlgeschlagen: " << command << '\n';
            std::exit(1);
        }
    };
    const double set = bench::bestOf(3, fresh, [&] { run("set '" + work.string() + "' 26"); });
    const double list = bench::bestOf(
        3, [] {}, [&] { run("list '" + work.string() + "'"); });
    const long listMemory = peakMemoryKb(cli, {"list", work.string()});
    // The same update when acc_cmid is a key of the index: its tag is rebuilt.
    demo::createKomAcc(dir / "indexed", demo::sampleAccounts(count),
                       demo::ClientModuleColumn::Integer, true);
    const double indexed = bench::bestOf(3, freshFrom(dir / "indexed"),
                                         [&] { run("set '" + work.string() + "' 26"); });
    std::filesystem::remove_all(dir);
    std::printf(
        "records: %zu\nmemory-map loop: %.3f s\nkimset-cli set: %.3f s (ratio %.2f)\n"
        "kimset-cli set, acc_cmid indexed: %.3f s\nkimset-cli list: %.3f s, %.1f MB at peak\n",
        count, loop, set, set / loop, indexed, list, static_cast<double>(listMemory) / 1024);
    return 0;
}
