#pragma once
#include <gtest/gtest.h>

// Whether this build's tests may fork, pipe to another program, change user,
// read /proc or run the Linux reference readers. Not yet on Windows: the tests
// that do are compiled out there by `#if KIMSET_TESTS_USE_POSIX` until they
// run helper programs instead.
#ifdef _WIN32
#define KIMSET_TESTS_USE_POSIX 0
#else
#define KIMSET_TESTS_USE_POSIX 1
#ifndef _WIN32
#include <unistd.h>
#endif
#endif

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbf/bytes/Bytes.h"
#include "dbf/change/TableChange.h"
#include "dbf/table/Table.h"

namespace kimset::test {

#if KIMSET_TESTS_USE_POSIX
// Ends the process once a commit has applied its change, before the journal
// is removed: a crash at the worst moment (in a forked child).
struct ExitAfterApply : dbf::TableChange::Observer {
    void applied() override { ::_exit(0); }
};

// Runs `change` on the table at `path` in a child process that dies once the
// change is applied, leaving its journal hot. Fails (call it inside
// ASSERT_NO_FATAL_FAILURE) unless the child died there and the journal is left.
void crashAfterApplying(const std::filesystem::path& path,
                        const std::function<void(dbf::Table&, dbf::TableChange&)>& change);
#endif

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
// Byte offsets at which two buffers differ (a longer buffer differs in its tail).
std::vector<std::size_t> differingOffsets(const dbf::Bytes& a, const dbf::Bytes& b);

#if KIMSET_TESTS_USE_POSIX
// How this process has `path` open right now, one entry per open handle:
// 'r' for reading only, 'w' for writing (read from /proc/self/fdinfo, so it
// shows what the system granted, not what the code believes).
std::string openModes(const std::filesystem::path& path);
#endif

// The message of the exception `action` throws, or "(no error)".
std::string errorOf(const std::function<void()>& action);

#if KIMSET_TESTS_USE_POSIX
// Runs a Python snippet with Debian's python3 and returns its standard output.
// Throws when python3, a module it imports or the snippet itself fails, so that
// a missing independent reader fails the test instead of skipping it.
std::string runPython(const std::string& script);
#endif

}  // namespace kimset::test
