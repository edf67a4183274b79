#include "tests/support/HelperProcess.h"

#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kimset::test {

std::string ExitStatus::describe() const {
    if (exited) return "exit code " + std::to_string(code);
    return "killed by signal " + std::to_string(code);
}

std::map<std::string, HelperAction>& helperActions() {
    static std::map<std::string, HelperAction> actions;
    return actions;
}

namespace {

constexpr const char* kActionSwitch = "--kimset-helper";

#ifdef _WIN32
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

// One argument of a command line, quoted so that the C runtime's parser gives it back as it is.
std::wstring quotedArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t value(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }
#endif

}  // namespace

std::filesystem::path HelperProcess::thisProgram() {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return buffer;
#else
    return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

std::vector<std::string> HelperProcess::actionArguments(const std::string& action,
                                                        const std::vector<std::string>& args) {
    std::vector<std::string> out = {kActionSwitch, action};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

#ifdef _WIN32
HelperProcess::HelperProcess(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::optional<std::filesystem::path>& outputFile) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!::CreatePipe(&inRead, &inWrite, &inherit, 0) ||
        !::CreatePipe(&outRead, &outWrite, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (outputFile) {
        file = ::CreateFileW(outputFile->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create the output file");
    }
    std::wstring commandLine = quotedArgument(program.wstring());
    for (const auto& a : args) commandLine += L" " + quotedArgument(wide(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outputFile ? file : outWrite;
    startup.hStdError = outWrite;
    PROCESS_INFORMATION info{};
    // Wine's CreateProcess now and then fails to start a process under load
    // (no process at all, so nothing of the program under test ran): it is
    // asked again a few times, and the last error is reported.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) ::Sleep(200);
        started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, nullptr, &startup, &info);
        if (!started) error = ::GetLastError();
    }
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (!started) {
        ::CloseHandle(inWrite);
        ::CloseHandle(outRead);
        throw std::runtime_error("cannot start " + narrow(program.wstring()) + " (error " +
                                 std::to_string(error) + ")");
    }
    ::CloseHandle(info.hThread);
    m_process = value(info.hProcess);
    m_input = value(inWrite);
    m_output = value(outRead);
}

HelperProcess::~HelperProcess() {
    if (!m_status) {
        kill();
        wait();
    }
    closeInput();
    if (m_output != -1) ::CloseHandle(handle(m_output));
    ::CloseHandle(handle(m_process));
}

void HelperProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    if (m_input == -1 || !::WriteFile(handle(m_input), text.data(), static_cast<DWORD>(text.size()),
                                      &written, nullptr))
        throw std::runtime_error("the helper process no longer reads");
}

void HelperProcess::closeInput() {
    if (m_input != -1) ::CloseHandle(handle(m_input));
    m_input = -1;
}

std::size_t HelperProcess::readSome(char* buffer, std::size_t size) {
    DWORD n = 0;
    if (!::ReadFile(handle(m_output), buffer, static_cast<DWORD>(size), &n, nullptr)) return 0;
    return n;
}

ExitStatus HelperProcess::wait() {
    if (!m_status) {
        ::WaitForSingleObject(handle(m_process), INFINITE);
        return *poll();
    }
    return *m_status;
}

std::optional<ExitStatus> HelperProcess::poll() {
    if (!m_status && ::WaitForSingleObject(handle(m_process), 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(handle(m_process), &code);
        m_status = ExitStatus{true, static_cast<int>(code)};
    }
    return m_status;
}

void HelperProcess::kill() {
    if (!m_status) ::TerminateProcess(handle(m_process), 137);
}

std::optional<int> runHelperActionIfAsked(int, char**) {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    ::LocalFree(argv);
#else
HelperProcess::HelperProcess(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::optional<std::filesystem::path>& outputFile) {
    // A helper that ended before reading must fail `send`, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (outputFile)
        ::posix_spawn_file_actions_addopen(&actions, 1, outputFile->c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> all = {program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (error != 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw std::runtime_error("cannot start " + program.string());
    }
    m_process = pid;
    m_input = in[1];
    m_output = out[0];
}

HelperProcess::~HelperProcess() {
    if (!m_status) {
        kill();
        wait();
    }
    closeInput();
    if (m_output != -1) ::close(static_cast<int>(m_output));
}

void HelperProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    if (m_input == -1 || ::write(static_cast<int>(m_input), text.data(), text.size()) !=
                             static_cast<ssize_t>(text.size()))
        throw std::runtime_error("the helper process no longer reads");
}

void HelperProcess::closeInput() {
    if (m_input != -1) ::close(static_cast<int>(m_input));
    m_input = -1;
}

std::size_t HelperProcess::readSome(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(m_output), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return 0;
    }
}

namespace {
ExitStatus exitStatusOf(int status) {
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
    return {false, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}
}  // namespace

ExitStatus HelperProcess::wait() {
    if (!m_status) {
        int status = 0;
        while (::waitpid(static_cast<pid_t>(m_process), &status, 0) < 0 && errno == EINTR) {
        }
        m_status = exitStatusOf(status);
    }
    return *m_status;
}

std::optional<ExitStatus> HelperProcess::poll() {
    if (!m_status) {
        int status = 0;
        if (::waitpid(static_cast<pid_t>(m_process), &status, WNOHANG) ==
            static_cast<pid_t>(m_process))
            m_status = exitStatusOf(status);
    }
    return m_status;
}

void HelperProcess::kill() {
    if (!m_status) ::kill(static_cast<pid_t>(m_process), SIGKILL);
}

std::optional<int> runHelperActionIfAsked(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
#endif
    if (args.size() < 3 || args[1] != kActionSwitch) return std::nullopt;
    const auto action = helperActions().find(args[2]);
    if (action == helperActions().end()) {
        std::cerr << "no helper action " << args[2] << '\n';
        return 2;
    }
    try {
        return action->second(std::vector<std::string>(args.begin() + 3, args.end()));
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 3;
    }
}

std::optional<std::string> HelperProcess::readLine() {
    for (;;) {
        const auto end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows text stream
            return line;
        }
        char buffer[4096];
        const std::size_t n = m_ended ? 0 : readSome(buffer, sizeof buffer);
        if (n == 0) {
            m_ended = true;
            if (m_pending.empty()) return std::nullopt;
            return std::exchange(m_pending, {});
        }
        m_pending.append(buffer, n);
    }
}

std::string HelperProcess::readAll() {
    std::string out = std::exchange(m_pending, {});
    char buffer[4096];
    while (!m_ended) {
        const std::size_t n = readSome(buffer, sizeof buffer);
        if (n == 0) m_ended = true;
        out.append(buffer, n);
    }
    return out;
}

ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::optional<std::filesystem::path>& outputFile) {
    HelperProcess process(program, args, outputFile);
    process.closeInput();
    std::string out = process.readAll();
    return {process.wait(), std::move(out)};
}

}  // namespace kimset::test
