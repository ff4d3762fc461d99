// Starting programs for scripts: executables with an argument vector through posix_spawn,
// documents and web addresses through xdg-open, and the desktop's MIME database (xdg-mime) for
// the program associated with a file. No shell ever runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/posix_host.h"

extern char** environ;

namespace kr {

namespace {

constexpr int kHelperTimeoutMs = 5000;

class PosixChild final : public ChildProcess {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}
    ~PosixChild() override {
        if (done_) return;
        // Collect the exit status when the program ends, so that it leaves no zombie.
        std::thread([pid = pid_] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    bool finished() override {
        if (done_) return true;
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) done_ = true;
        return done_;
    }

private:
    pid_t pid_;
    bool done_ = false;
};

// Starts `program` (searched on PATH when `search`) with standard input from /dev/null and,
// when `outFd` is given, standard output into it. -1 when it cannot be started.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, bool search, int outFd = -1) {
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    pid_t pid = -1;
    int r = search ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                   : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

// The first line a helper program writes, without blanks around it; empty when it fails or
// takes longer than kHelperTimeoutMs.
std::string RunHelper(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    pid_t pid = Spawn(program, args, true, fds[1]);
    close(fds[1]);
    std::string out;
    if (pid > 0) {
        char buffer[4096];
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, kHelperTimeoutMs) > 0) {
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        // The output has ended; the program should end with it.
        int status = 0;
        pid_t r = 0;
        for (int waited = 0; (r = waitpid(pid, &status, WNOHANG)) == 0 && waited < kHelperTimeoutMs; ++waited)
            usleep(1000);
        if (r == 0) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            out.clear();
        }
        if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    }
    close(fds[0]);
    out = out.substr(0, out.find('\n'));
    size_t begin = out.find_first_not_of(" \t\r");
    size_t end = out.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : out.substr(begin, end - begin + 1);
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The folders of a colon-separated list, or `fallback` when the list is empty.
std::vector<std::string> FolderList(const std::string& list, const std::string& fallback) {
    std::vector<std::string> out;
    std::stringstream in(list.empty() ? fallback : list);
    for (std::string item; std::getline(in, item, ':');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// The program of a desktop entry's Exec line (its first word, quotes removed).
std::string DesktopEntryProgram(const std::string& file) {
    std::ifstream in(file);
    bool inEntry = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[') inEntry = line == "[Desktop Entry]";
        if (!inEntry || line.rfind("Exec=", 0) != 0) continue;
        std::string command = line.substr(5);
        if (!command.empty() && command[0] == '"') {
            size_t close = command.find('"', 1);
            return command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        }
        return command.substr(0, command.find_first_of(" \t"));
    }
    return {};
}

}  // namespace

std::unique_ptr<ChildProcess> PosixHost::startProgram(const std::string& program, const std::vector<std::string>& args) {
    if (!IsExecutableFile(program)) return nullptr;
    pid_t pid = Spawn(program, args, false);
    return pid > 0 ? std::make_unique<PosixChild>(pid) : nullptr;
}

std::unique_ptr<ChildProcess> PosixHost::openWithDesktop(const std::string& target) {
    pid_t pid = Spawn("xdg-open", {target}, true);
    return pid > 0 ? std::make_unique<PosixChild>(pid) : nullptr;
}

std::string PosixHost::associatedProgram(const std::string& path) {
    if (!exists(path)) return {};
    std::string type = RunHelper("xdg-mime", {"query", "filetype", path});
    if (type.empty()) return {};
    std::string entry = RunHelper("xdg-mime", {"query", "default", type});
    entry = entry.substr(0, entry.find(';'));
    if (entry.empty() || entry.find('/') != std::string::npos) return {};
    std::string home = environmentValue("HOME");
    std::vector<std::string> folders =
        FolderList(environmentValue("XDG_DATA_HOME"), home.empty() ? std::string() : home + "/.local/share");
    for (std::string& f : FolderList(environmentValue("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
        folders.push_back(std::move(f));
    for (const std::string& folder : folders) {
        std::string file = JoinPath(JoinPath(folder, "applications"), entry);
        if (!exists(file)) continue;
        std::string program = DesktopEntryProgram(file);
        if (program.empty()) return {};
        if (program.find('/') != std::string::npos) return program;
        for (const std::string& dir : FolderList(environmentValue("PATH"), "/usr/bin:/bin")) {
            std::string candidate = JoinPath(dir, program);
            if (IsExecutableFile(candidate)) return candidate;
        }
        return {};
    }
    return {};
}

}  // namespace kr
