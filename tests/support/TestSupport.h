#pragma once
#include <gtest/gtest.h>

// Whether this build's tests may change user, read /proc or run the Linux reference
// readers (python3's dbfread, read_cdx.py): not on Windows, where the tests that do are
// compiled out by `#if KIMSET_TESTS_USE_POSIX`. Tests that need another process run a
// helper process (support/HelperProcess.h) on both.
#ifdef _WIN32
#define KIMSET_TESTS_USE_POSIX 0
#else
#define KIMSET_TESTS_USE_POSIX 1
#endif

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbf/cdx/CompoundIndex.h"
#include "platform/dbf/change/ColumnFill.h"
#include "platform/dbf/change/TableChange.h"
#include "platform/dbf/core/Bytes.h"
#include "platform/dbf/table/Table.h"

namespace kimset::test {

class HelperProcess;

// Ends the process once a commit has applied its change, before the journal
// is removed: a crash at the worst moment (in a helper process).
struct ExitAfterApply : dbf::TableChange::Observer {
    void applied() override;
};

// In a helper action: runs `change` on the table at `path` and dies once the change
// is applied, leaving its journal hot (exit code 0). Returns 1 if the commit came back.
int crashOnceApplied(const std::filesystem::path& path,
                     const std::function<void(dbf::Table&, dbf::TableChange&)>& change);
// The same for a fill of the whole column `field` with `value`.
int crashOnceFilled(const std::filesystem::path& path, const std::string& field,
                    const dbf::Value& value);

// Runs the helper action `action` (one that calls crashOnceApplied) with the table's
// path and `args`. Fails (call it inside ASSERT_NO_FATAL_FAILURE) unless the helper
// died once the change was applied and the journal is left.
void crashAfterApplying(const std::filesystem::path& path, const std::string& action,
                        const std::vector<std::string>& args = {});

// Another process holding byte locks on `path` as the host takes them (each
// range `start`, `length`), until the object goes. Fails the calling test
// unless it got every lock.
class LockHolder {
  public:
    LockHolder(const std::filesystem::path& path,
               const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges);
    LockHolder(const std::filesystem::path& path, std::uint64_t start, std::uint64_t length)
        : LockHolder(path, {{start, length}}) {}
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

  private:
    std::unique_ptr<HelperProcess> m_helper;
};

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  private:
    std::filesystem::path m_path;
};

// The folder of real FoxPro samples, or empty when it is not there.
std::filesystem::path samplesDir();
// Fails the calling test when the samples are absent: a missing folder must not
// turn the checks against real files into a green run.
#define KIMSET_REQUIRE_SAMPLES()                                                             \
    do {                                                                                     \
        if (::kimset::test::samplesDir().empty())                                            \
            GTEST_FAIL()                                                                     \
                << "FoxPro samples not found (set KIMSET_SAMPLES_DIR): " KIMSET_SAMPLES_DIR; \
    } while (0)

// Copies a sample table and its same-stem companions into `dir`; returns the copy.
std::filesystem::path copySample(const std::string& relative, const std::filesystem::path& dir);

dbf::Bytes readFile(const std::filesystem::path& path);
// Creates or replaces the file at `path` with `bytes`.
void writeFile(const std::filesystem::path& path, const dbf::Bytes& bytes);
// `name` in `dir`: `rows` accounts (MAIL C(20) "m<i>", CMID I i), with tags on
// CMID and UPPER(MAIL) when `indexed`.
std::filesystem::path makeAccountTable(const std::filesystem::path& dir, int rows, bool indexed,
                                       const std::string& name = "acc.dbf");
// CMID of `record` in such a table.
std::int64_t cmid(const dbf::Table& table, std::uint32_t record);
// Byte offsets at which two buffers differ (a longer buffer differs in its tail).
std::vector<std::size_t> differingOffsets(const dbf::Bytes& a, const dbf::Bytes& b);
// Runs `write`, the host writing (our engine plays it), with the hot journal
// beside `table` out of its sight: the host knows nothing of our journal, and
// the engine would roll it back first.
void asHost(const std::filesystem::path& table, const std::function<void()>& write);
// An index file's bytes as put back by a rollback, which moves its change
// counter on instead of back: `restored` with the counter of `original`,
// after checking that the counter moved on.
dbf::Bytes withOriginalCounter(dbf::Bytes restored, const dbf::Bytes& original);
// An index file's free list as the host follows it: from the header's
// pointer along the first four bytes of each page; a failure where it leaves
// the file or runs in a circle.
std::vector<std::uint32_t> freeList(const dbf::Bytes& cdx);
// The file header, the tag headers and the tags' trees each use their pages
// alone, and the free list (of `cdx`, the file `index` read) holds none of
// them and no page twice.
void expectFreeListApart(const dbf::Bytes& cdx, const dbf::CompoundIndex& index);

#if KIMSET_TESTS_USE_POSIX
// How this process has `path` open right now, one entry per open handle:
// 'r' for reading only, 'w' for writing (read from /proc/self/fdinfo, so it
// shows what the system granted, not what the code believes).
std::string openModes(const std::filesystem::path& path);
#endif

// The message of the exception `action` throws, or "(no error)".
std::string errorOf(const std::function<void()>& action);

#if KIMSET_TESTS_USE_POSIX
// Runs `action` in a child process as the user "nobody" when this process is
// root (whom the system refuses nothing), and returns the text it returned;
// nothing when the child could not change user or did not end normally.
std::optional<std::string> reportAsNobody(const std::function<std::string()>& action);

// Runs a Python snippet with Debian's python3 and returns its standard output.
// Throws when python3, a module it imports or the snippet itself fails, so that
// a missing independent reader fails the test instead of skipping it.
std::string runPython(const std::string& script);
#endif

}  // namespace kimset::test
