#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kimset::test {

// How a helper process ended: its exit code, or (POSIX only) the signal that killed it.
struct ExitStatus {
    bool exited = false;
    int code = -1;  // the exit code when `exited`, else the signal's number
    bool succeeded() const { return exited && code == 0; }
    std::string describe() const;
};

// A program run beside a test, in place of a forked child, so that the test runs
// on Windows too: its standard input and output are pipes to the test (standard
// error goes there too, unless `outputFile` takes standard output). Ended and
// waited for with the object.
class HelperProcess {
  public:
    HelperProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::optional<std::filesystem::path>& outputFile = std::nullopt);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // This test program itself, running the helper action `action` (KIMSET_HELPER_ACTION).
    static std::filesystem::path thisProgram();
    static std::vector<std::string> actionArguments(const std::string& action,
                                                    const std::vector<std::string>& args);

    void send(const std::string& line);  // a line to the helper's standard input
    void closeInput();
    // The next line the helper writes (without its line break); nullopt at its end.
    std::optional<std::string> readLine();
    std::string readAll();
    // Waits for the end (`wait`), or says whether it has ended (`poll`).
    ExitStatus wait();
    std::optional<ExitStatus> poll();
    // Ends the helper at once, as a crash would (SIGKILL, TerminateProcess).
    void kill();

  private:
    std::size_t readSome(char* buffer, std::size_t size);
    std::intptr_t m_process = -1, m_input = -1, m_output = -1;
    std::optional<ExitStatus> m_status;
    std::string m_pending;
    bool m_ended = false;
};

// Runs `program` with `args` to its end; what it wrote to standard output and error.
struct ProgramRun {
    ExitStatus status;
    std::string out;
    // The exit code; -1 when a signal ended the program, which is no exit code at all.
    int exitCode() const { return status.exited ? status.code : -1; }
};
ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::optional<std::filesystem::path>& outputFile = std::nullopt);

// Helper actions: parts of a test that run in a process of their own, started by
// `HelperProcess(HelperProcess::thisProgram(), HelperProcess::actionArguments(...))`
// or `startHelper`. An action talks with the test through std::cin and std::cout
// (lines); its return value is the process's exit code.
using HelperAction = std::function<int(const std::vector<std::string>&)>;
std::map<std::string, HelperAction>& helperActions();
struct HelperActionRegistration {
    HelperActionRegistration(const char* name, HelperAction action) {
        helperActions().emplace(name, std::move(action));
    }
};
#define KIMSET_HELPER_ACTION(name)                                                   \
    static int helperAction_##name(const std::vector<std::string>& args);            \
    static const ::kimset::test::HelperActionRegistration helperRegistration_##name{ \
        #name, helperAction_##name};                                                 \
    static int helperAction_##name([[maybe_unused]] const std::vector<std::string>& args)

// Starts this test program running the helper action `action`.
inline std::unique_ptr<HelperProcess> startHelper(const std::string& action,
                                                  const std::vector<std::string>& args = {}) {
    return std::make_unique<HelperProcess>(HelperProcess::thisProgram(),
                                           HelperProcess::actionArguments(action, args));
}

// In main: when the arguments ask for a helper action, runs it and returns its exit code.
std::optional<int> runHelperActionIfAsked(int argc, char** argv);

}  // namespace kimset::test
