// A file another program holds a lease on, as Samba holds one (with `kernel
// oplocks = yes`) for each workstation that caches the file: an open breaks
// the lease; a holder that answers lets the open through, one that does not
// ends it in a clear message after a few seconds, not after the kernel's
// lease-break-time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/os/File.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/TestSupport.h"

namespace kimset::dbf {
namespace {

int leased = -1;

extern "C" void giveUpLease(int) {
    ::fcntl(leased, F_SETLEASE, F_UNLCK);
    const char said[] = "broken\n";
    [[maybe_unused]] auto n = ::write(STDOUT_FILENO, said, sizeof said - 1);
}

// hold-lease PATH answers|stubborn: takes a write lease on PATH, says
// "leased", gives it up when broken (answers) or never (stubborn), and holds
// it until its input ends.
KIMSET_HELPER_ACTION(hold_lease) {
    if (args[1] == "answers")
        std::signal(SIGIO, giveUpLease);
    else
        std::signal(SIGIO, SIG_IGN);
    leased = ::open(args[0].c_str(), O_RDONLY);
    if (leased < 0 || ::fcntl(leased, F_SETLEASE, F_WRLCK) != 0) {
        std::cout << "no lease" << std::endl;
        return 1;
    }
    std::cout << "leased" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

class FileLeaseTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::filesystem::path path = dir / "kom_acc.dbf";
    const Bytes content{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    void SetUp() override { test::writeFile(path, content); }
    std::unique_ptr<test::HelperProcess> holder(const char* how) {
        auto helper = test::startHelper("hold_lease", {path.string(), how});
        EXPECT_EQ(helper->readLine(), "leased");
        return helper;
    }
};

TEST_F(FileLeaseTest, AnOpenBreaksTheLeaseOfAHolderThatAnswers) {
    for (const auto mode : {File::Mode::ReadOnly, File::Mode::ReadWriteInFolder}) {
        auto helper = holder("answers");
        File file(path, mode);
        EXPECT_EQ(file.read(0, 4).size(), 4u);
        EXPECT_EQ(helper->readLine(), "broken");
    }
}

TEST_F(FileLeaseTest, AHolderThatDoesNotAnswerEndsInAMessage) {
    auto helper = holder("stubborn");
    try {
        File file(path, File::Mode::ReadWriteInFolder);
        FAIL() << "opened while the lease was held";
    } catch (const DbfError& e) {
        EXPECT_EQ(std::string(e.what()), "Die Datei „" + path.string() +
                                             "“ ist auf einem Arbeitsplatz zwischengespeichert "
                                             "geöffnet, und der Arbeitsplatz gibt sie nicht frei; "
                                             "bitte Tarvo überall beenden.");
    }
    helper.reset();  // an open of ours would wait for the lease to end
    EXPECT_EQ(test::readFile(path), content);
}

}  // namespace
}  // namespace kimset::dbf
