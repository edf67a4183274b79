#include "tests/support/TestSupport.h"

#include <cstdlib>
#if KIMSET_TESTS_USE_POSIX
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/dbf/cdx/CdxLayout.h"
#include "platform/dbf/change/Journal.h"
#include "platform/dbf/index/IndexCreator.h"
#include "platform/dbf/os/File.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/table/TableCreator.h"
#include "tests/support/HelperProcess.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <set>

namespace kimset::test {

void ExitAfterApply::applied() { std::_Exit(0); }

int crashOnceApplied(const std::filesystem::path& path,
                     const std::function<void(dbf::Table&, dbf::TableChange&)>& change) {
    dbf::Table t(path, dbf::Table::Access::ReadWrite);
    ExitAfterApply crash;
    dbf::TableChange c(t, &crash);
    change(t, c);
    c.commit();
    return 1;
}

int crashOnceFilled(const std::filesystem::path& path, const std::string& field,
                    const dbf::Value& value) {
    dbf::Table t(path, dbf::Table::Access::ReadWrite);
    ExitAfterApply crash;
    dbf::ColumnFill fill(t, *t.findField(field), value, &crash);
    fill.commit();
    return 1;
}

void crashAfterApplying(const std::filesystem::path& path, const std::string& action,
                        const std::vector<std::string>& args) {
    std::vector<std::string> all = {dbf::pathText(path)};
    all.insert(all.end(), args.begin(), args.end());
    const auto helper = startHelper(action, all);
    const std::string output = helper->readAll();
    const ExitStatus status = helper->wait();
    ASSERT_TRUE(status.succeeded()) << "the change did not crash: " << status.describe() << "\n"
                                    << output;
    ASSERT_TRUE(std::filesystem::exists(path.string() + "-journal"));
}

// Holds the byte locks named by its arguments (PATH START LENGTH...) on PATH; says
// "locked" (or what failed), then waits for its input to end.
KIMSET_HELPER_ACTION(HoldLocks) {
    dbf::File f(dbf::pathFromText(args.at(0)), dbf::File::Mode::ReadWrite);
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (!f.tryLock(std::stoull(args[i]), std::stoull(args[i + 1]))) {
            std::cout << "not locked: " << args[i] << std::endl;
            return 1;
        }
    }
    std::cout << "locked" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

LockHolder::LockHolder(const std::filesystem::path& path,
                       const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    std::vector<std::string> args = {dbf::pathText(path)};
    for (const auto& [start, length] : ranges) {
        args.push_back(std::to_string(start));
        args.push_back(std::to_string(length));
    }
    m_helper = startHelper("HoldLocks", args);
    const auto answer = m_helper->readLine();
    EXPECT_EQ(answer.value_or("(nothing)"), "locked");
}

LockHolder::~LockHolder() {
    m_helper->closeInput();
    m_helper->wait();
}

TempDir::TempDir() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("kimset-test-" + std::to_string(seed()));
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("no fresh temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path samplesDir() {
    const std::filesystem::path dir = KIMSET_SAMPLES_DIR;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

std::filesystem::path copySample(const std::string& relative, const std::filesystem::path& dir) {
    const auto source = samplesDir() / relative;
    const auto stem = source.stem().string();
    for (const auto& entry : std::filesystem::directory_iterator(source.parent_path())) {
        if (entry.path().stem().string() == stem) {
            const auto target = dir / entry.path().filename();
            std::filesystem::copy_file(entry.path(), target,
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
        }
    }
    return dir / source.filename();
}

std::filesystem::path makeAccountTable(const std::filesystem::path& dir, int rows, bool indexed,
                                       const std::string& name) {
    using namespace dbf;
    const auto path = dir / name;
    createTable(path, {{"MAIL", FieldType::Character, 20}, {"CMID", FieldType::Integer}});
    {
        Table t(path, Table::Access::ReadWrite);
        TableChange c(t);
        for (int i = 1; i <= rows; ++i) {
            const auto r = c.appendBlank();
            c.setValue(r, *t.findField("MAIL"), "m" + std::to_string(i));
            c.setValue(r, *t.findField("CMID"), std::int64_t{i});
        }
        c.commit();
    }
    if (indexed) createStructuralIndex(path, {{"CMID", "cmid", ""}, {"MAIL", "UPPER(mail)", ""}});
    return path;
}

std::int64_t cmid(const dbf::Table& table, std::uint32_t record) {
    return std::get<std::int64_t>(table.value(table.readRecord(record), *table.findField("CMID")));
}

dbf::Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return dbf::Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const dbf::Bytes& bytes) {
    dbf::File f(path, dbf::File::Mode::Create);
    f.writeExact(0, bytes.data(), bytes.size());
}

std::vector<std::size_t> differingOffsets(const dbf::Bytes& a, const dbf::Bytes& b) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i]) out.push_back(i);
    return out;
}

void asHost(const std::filesystem::path& table, const std::function<void()>& write) {
    const std::filesystem::path journal = dbf::Journal::pathFor(table);
    const std::filesystem::path aside = table.string() + ".aside";
    std::filesystem::rename(journal, aside);
    try {
        write();
    } catch (...) {
        std::filesystem::rename(aside, journal);
        throw;
    }
    std::filesystem::rename(aside, journal);
}

dbf::Bytes withOriginalCounter(dbf::Bytes restored, const dbf::Bytes& original) {
    constexpr std::size_t at = dbf::cdx::kChangeCounter;
    if (restored.size() < at + 4 || original.size() < at + 4) return restored;
    EXPECT_GT(dbf::readBE32(restored.data() + at), dbf::readBE32(original.data() + at))
        << "the index's change counter went back";
    std::copy_n(original.begin() + at, 4, restored.begin() + at);
    return restored;
}

std::vector<std::uint32_t> freeList(const dbf::Bytes& cdx) {
    namespace layout = dbf::cdx;
    std::vector<std::uint32_t> pages;
    std::uint32_t page = dbf::readLE32(cdx.data() + layout::kFreeList);
    while (page != 0 && page != layout::kNoPage) {
        EXPECT_EQ(page % layout::kPageSize, 0u);
        if (page + std::uint64_t{layout::kPageSize} > cdx.size() ||
            pages.size() > cdx.size() / layout::kPageSize) {
            ADD_FAILURE() << "free list leaves the file or runs in a circle at " << page;
            break;
        }
        pages.push_back(page);
        page = dbf::readLE32(cdx.data() + page);
    }
    return pages;
}

void expectFreeListApart(const dbf::Bytes& cdx, const dbf::CompoundIndex& index) {
    namespace layout = dbf::cdx;
    std::set<std::uint32_t> used{0, layout::kPageSize};
    for (const std::uint32_t p : index.treePages(0)) used.insert(p);
    for (const auto& tag : index.tags()) {
        used.insert(tag.headerOffset);
        used.insert(tag.headerOffset + layout::kPageSize);
        for (const std::uint32_t p : index.treePages(tag.headerOffset))
            EXPECT_TRUE(used.insert(p).second) << "page " << p << " used twice";
    }
    std::set<std::uint32_t> free;
    for (const std::uint32_t p : freeList(cdx)) {
        EXPECT_FALSE(used.count(p)) << "free page " << p << " is in use";
        if (!free.insert(p).second) {
            ADD_FAILURE() << "page " << p << " twice on the free list";
            return;
        }
    }
}

#if KIMSET_TESTS_USE_POSIX
std::string openModes(const std::filesystem::path& path) {
    const auto target = std::filesystem::canonical(path);
    std::string modes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) != target || ec) continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key, flags;
        while (info >> key >> flags && key != "flags:") {
        }
        // The access mode is the low two bits: 0 reading, 1 writing, 2 both.
        modes += (std::stoul(flags, nullptr, 8) & 3u) == 0 ? 'r' : 'w';
    }
    std::sort(modes.begin(), modes.end());
    return modes;
}
#endif

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

#if KIMSET_TESTS_USE_POSIX
std::optional<std::string> reportAsNobody(const std::function<std::string()>& action) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const std::string report = action();
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return report;
}

std::string runPython(const std::string& script) {
    std::error_code ec;
    if (!std::filesystem::exists("/usr/bin/python3", ec))
        throw std::runtime_error("/usr/bin/python3 is missing (install python3-dbfread)");
    const TempDir dir;
    const auto scriptPath = dir.path() / "script.py";
    const auto errorPath = dir.path() / "stderr.txt";
    std::ofstream(scriptPath, std::ios::binary) << script;
    const std::string command =
        "/usr/bin/python3 '" + scriptPath.string() + "' 2>'" + errorPath.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start /usr/bin/python3");
    std::string out;
    std::array<char, 4096> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
    const int status = ::pclose(pipe);
    if (status != 0) {
        std::ifstream error(errorPath);
        const std::string text((std::istreambuf_iterator<char>(error)), {});
        throw std::runtime_error("python3 failed (status " + std::to_string(status) + "): " + text);
    }
    return out;
}

#endif

}  // namespace kimset::test
