// A user who may only read the data directory: kimset-cli lists it, and a
// change fails with a German message naming the file, changing nothing.
// Linux only: it runs the program as another user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"
#include "tools/demo/DemoData.h"

using kimset::test::readFile;
using kimset::test::TempDir;

namespace {

namespace fs = std::filesystem;

// Runs `program` as a user who may not write the folder's files. Root may
// write whatever the permission bits say, so as root the command runs as
// "nobody" (util-linux's setpriv; missing, the run fails).
kimset::test::ProgramRun runAsReader(const fs::path& program, std::vector<std::string> args) {
    if (::geteuid() != 0) return kimset::test::runProgram(program, args);
    args.insert(args.begin(),
                {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()});
    return kimset::test::runProgram("/usr/bin/setpriv", args);
}

// Takes the write bits off a folder and its files; gives them back at the end.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const fs::path& folder) : m_folder(folder) {
        for (const auto& entry : fs::directory_iterator(folder))
            fs::permissions(entry.path(), fs::perms(0444));
        fs::permissions(folder, fs::perms(0555));
    }
    ~ReadOnlyFolder() {
        fs::permissions(m_folder, fs::perms(0755));
        for (const auto& entry : fs::directory_iterator(m_folder))
            fs::permissions(entry.path(), fs::perms(0644));
    }

  private:
    fs::path m_folder;
};

}  // namespace

TEST(ReadOnlyUser, ListsAndIsToldInGermanWhyNothingCanBeChanged) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const auto data = dir / "daten";
    kimset::demo::createKomAcc(data, {{"a@kim", 1}, {"b@kim", 2}}, {}, true);
    const auto table = data / "kom_acc.dbf";
    const auto index = data / "kom_acc.cdx";
    const auto tableBytes = readFile(table);
    const auto indexBytes = readFile(index);
    // A copy of the program that "nobody" may run wherever the build lies.
    const auto program = dir / "kimset-cli";
    fs::copy_file(KIMSET_CLI, program);
    fs::permissions(program, fs::perms(0755));
    const ReadOnlyFolder readOnly(data);

    const auto list = runAsReader(program, {"list", data.string()});
    EXPECT_EQ(list.exitCode(), 0) << list.out;
    EXPECT_EQ(list.out, "acc_mail\tacc_cmid\na@kim\t1\nb@kim\t2\n");
    const auto check = runAsReader(program, {"check", data.string()});
    EXPECT_EQ(check.exitCode(), 0) << check.out;

    const auto set = runAsReader(program, {"set", "--no-backup", data.string(), "7"});
    EXPECT_NE(set.exitCode(), 0);
    EXPECT_NE(set.out.find("„" + table.string() +
                           "“ kann nicht zum Schreiben geöffnet werden: keine Berechtigung."),
              std::string::npos)
        << set.out;
    EXPECT_EQ(set.out.find("denied"), std::string::npos) << set.out;
    EXPECT_EQ(readFile(table), tableBytes);
    EXPECT_EQ(readFile(index), indexBytes);
    EXPECT_FALSE(fs::exists(data / "kom_acc.dbf-journal"));
}
