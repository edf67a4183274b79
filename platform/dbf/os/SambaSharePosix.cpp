#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbf/core/DbfError.h"
#include "platform/dbf/core/LetterCase.h"
#include "platform/dbf/os/PathText.h"
#include "platform/dbf/os/SambaShare.h"

extern char** environ;

namespace kimset::dbf {

namespace {

namespace fs = std::filesystem;

// How long testparm or smbstatus may take before their answer counts as none.
constexpr auto kToolTime = std::chrono::seconds(10);

// The standard output of `argv`, Samba's own tool from /usr/bin or /usr/sbin
// (where Debian puts it; never searched on the caller's PATH, where anyone
// may have put a program of that name), or nothing if it cannot be run, fails
// or takes too long.
std::optional<std::string> output(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = -1;
    for (const char* folder : {"/usr/bin/", "/usr/sbin/"}) {
        const std::string program = folder + argv[0];
        spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
        if (spawned == 0) break;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kToolTime;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            timedOut = true;
            break;
        }
        char buffer[65536];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// The name of the process whose /proc folder is `folder`, or empty.
std::string processName(const std::string& folder) {
    const int fd = ::open((folder + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char name[32];
    const ssize_t n = ::read(fd, name, sizeof name);
    ::close(fd);
    if (n <= 0) return {};
    std::string_view text(name, static_cast<std::size_t>(n));
    return std::string(text.substr(0, text.find('\n')));
}

// The configuration files of the smbd processes running here: the argument of
// -s or --configfile, or none for Samba's own default. Empty when no smbd runs.
std::set<std::optional<std::string>> runningConfigurations() {
    std::set<std::optional<std::string>> configs;
    // Every change asks: the process names are read with one small read each
    // (a stream a process costs more than the rest of a small change).
    DIR* proc = ::opendir("/proc");
    if (!proc) return configs;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view pid = entry->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        const std::string folder = "/proc/" + std::string(pid);
        if (processName(folder) != "smbd") continue;
        std::ifstream cmdline(folder + "/cmdline", std::ios::binary);
        std::vector<std::string> words;
        for (std::string word; std::getline(cmdline, word, '\0');) words.push_back(word);
        std::optional<std::string> config;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& word = words[i];
            if ((word == "-s" || word == "--configfile") && i + 1 < words.size())
                config = words[i + 1];
            else if (word.starts_with("--configfile="))
                config = word.substr(std::string("--configfile=").size());
            else if (word.starts_with("-s") && word.size() > 2 && word[2] != '-')
                config = word.substr(2);
        }
        configs.insert(config);
    }
    ::closedir(proc);
    return configs;
}

std::string lower(std::string text) { return toLower(text); }

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// testparm -s: the configuration as Samba reads it (includes resolved), one
// section a map of its parameters (lower case) to their values.
using Sections = std::map<std::string, std::map<std::string, std::string>>;
std::optional<Sections> readConfiguration(const std::optional<std::string>& config) {
    std::vector<std::string> argv{"testparm", "-s", "--suppress-prompt"};
    if (config) argv.push_back(*config);
    const auto text = output(argv);
    if (!text) return std::nullopt;
    Sections sections;
    std::string section;
    std::size_t start = 0;
    while (start < text->size()) {
        auto end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        const std::string line = trimmed(text->substr(start, end - start));
        start = end + 1;
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = lower(line.substr(1, line.size() - 2));
            sections[section];
        } else if (const auto equals = line.find('='); equals != std::string::npos) {
            sections[section][lower(trimmed(line.substr(0, equals)))] =
                trimmed(line.substr(equals + 1));
        }
    }
    return sections;
}

// A share's boolean parameter: its own value, else [global]'s, else Samba's default.
bool flag(const Sections& sections, const std::string& share, const std::string& name,
          bool fallback) {
    for (const auto& section : {share, std::string("global")}) {
        const auto found = sections.find(section);
        if (found == sections.end()) continue;
        const auto value = found->second.find(name);
        if (value == found->second.end()) continue;
        const std::string v = lower(value->second);
        return v == "yes" || v == "true" || v == "1" || v == "on";
    }
    return fallback;
}

bool liesIn(const fs::path& folder, const fs::path& share) {
    auto f = folder.begin();
    for (auto s = share.begin(); s != share.end(); ++s, ++f) {
        if (s->empty()) continue;  // a trailing separator
        if (f == folder.end() || *f != *s) return false;
    }
    return true;
}

// smbstatus: the open that caches the table or a companion file, as "file (Samba:
// what)", or nothing; nullopt when smbstatus cannot tell.
std::optional<std::string> cachingOpen(const std::optional<std::string>& config,
                                       const fs::path& table) {
    std::vector<std::string> argv{"smbstatus", "--locks", "--json"};
    if (config) argv.insert(argv.begin() + 1, {"-s", *config});
    const auto text = output(argv);
    if (!text) return std::nullopt;
    const auto status = nlohmann::json::parse(*text, nullptr, false);
    if (status.is_discarded() || !status.is_object()) return std::nullopt;
    const auto files = status.find("open_files");
    if (files == status.end() || !files->is_object()) return std::string();
    const std::string stem = lower(table.stem().string());
    std::error_code ec;
    for (const auto& [name, file] : files->items()) {
        const fs::path path = fs::weakly_canonical(pathFromText(name), ec);
        if (ec || path.parent_path() != table.parent_path() || lower(path.stem().string()) != stem)
            continue;
        const auto opens = file.find("opens");
        if (opens == file.end() || !opens->is_object()) continue;
        for (const auto& [id, open] : opens->items()) {
            const auto caching = open.find("caching");
            if (caching == open.end() || !caching->is_object()) continue;
            const bool cached = caching->value("READ", false) || caching->value("WRITE", false) ||
                                caching->value("HANDLE", false);
            if (!cached) continue;
            std::string how = caching->value("text", std::string());
            if (const auto oplock = open.find("oplock");
                oplock != open.end() && oplock->is_object())
                how = trimmed(oplock->value("text", how));
            return "„" + pathText(path) + "“ (Samba: " + how + ")";
        }
    }
    return std::string();
}

}  // namespace

void requireNoHiddenSharing(const std::filesystem::path& tablePath) {
    const auto configs = runningConfigurations();
    if (configs.empty()) return;
    std::error_code ec;
    const fs::path table = fs::weakly_canonical(tablePath, ec);
    if (ec) return;
    for (const auto& config : configs) {
        const auto sections = readConfiguration(config);
        if (!sections) continue;
        bool cachesUnseen = false;
        for (const auto& [share, parameters] : *sections) {
            const auto path = parameters.find("path");
            if (share == "global" || path == parameters.end() ||
                path->second.find('%') != std::string::npos)
                continue;
            const fs::path shared = fs::weakly_canonical(pathFromText(path->second), ec);
            if (ec || !liesIn(table.parent_path(), shared)) continue;
            if (!flag(*sections, share, "posix locking", true))
                throw DbfError(
                    "Samba gibt die Sperren der Arbeitsplätze in der Freigabe „" + share +
                    "“ nicht an dieses System weiter („posix locking = no“): KimSet sähe hier auf "
                    "dem Server nicht, was Tarvo gerade sperrt, und ändert darum nichts. Bitte für "
                    "die Freigabe „posix locking = yes“ einstellen oder KimSet auf einem "
                    "Arbeitsplatz verwenden.");
            // With kernel oplocks every cache is a lease our open breaks (File waits for it).
            if (flag(*sections, share, "oplocks", true) &&
                !flag(*sections, share, "kernel oplocks", false))
                cachesUnseen = true;
        }
        if (!cachesUnseen) continue;
        const auto open = cachingOpen(config, table);
        if (open && !open->empty())
            throw DbfError("Die Datei " + *open +
                           " ist auf einem Arbeitsplatz zwischengespeichert geöffnet; eine "
                           "Änderung hier auf dem Server erreichte diesen Zwischenspeicher nicht. "
                           "Bitte Tarvo überall beenden und es dann noch einmal versuchen.");
    }
}

}  // namespace kimset::dbf
