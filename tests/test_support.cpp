/*
 * Shared test helpers: temporary folders, running built programs without a shell, file access,
 * polling and a copy of the demo game. RunProgram and BackgroundProcess both use posix_spawn with
 * the program path as argument 0 and an environment from ChildEnvironment, which merges the
 * caller's NAME=value entries into the inherited one. RunProgram reads stdout and stderr through
 * pipes until both close or a deadline passes, then reaps the child for its exit code and peak
 * memory. BackgroundProcess holds the pid until running() or stop() reaps the child; from then on
 * pid_ is -1 and status_ keeps the result.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace {

// The environment of a child: ours, with the entries of `env` added or replacing variables of
// the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& env) {
    // The name keeps its '=', so PATH does not match PATHX. An entry without '=' gives npos + 1 =
    // 0, an empty name that replaces no NAME=value variable.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& given : env) replaced = replaced || nameOf(given) == nameOf(entry);
        if (!replaced) out.push_back(std::move(entry));
    }
    // The given entries go last, in their order, after the inherited ones they did not replace.
    out.insert(out.end(), env.begin(), env.end());
    return out;
}

}  // namespace

namespace kr::test {

// create_directory returns false only when the path already exists, so a new random suffix is
// tried; other failures throw.
TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() / ("kr-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(path_)) break;
    }
}

// The error_code overload keeps the destructor from throwing, and a folder that cannot be removed
// is left behind.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, int timeoutMs) {
    RunResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to the write ends, and its copies of the read ends are
    // closed. stdin reads /dev/null, so a child that reads input sees end of file.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // argv and envp point into argStore and envStore, which must live until posix_spawn returns.
    // No PATH search is done, so program must be a path.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = ChildEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends; otherwise read would never see end of file and every run
    // would last until the timeout.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.err = "spawn failed";
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // A poll that times out or fails loops again, and the deadline check at the top ends the
        // loop.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is read too, so a closed pipe reaches read's 0 and is closed. Its slot gets
            // fd -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    rusage usage{};
    // wait4 reaps the child even after SIGKILL and fills in its resource use; Linux reports
    // ru_maxrss in kilobytes.
    wait4(pid, &status, 0, &usage);
    result.maxResidentKb = usage.ru_maxrss;
    if (!killed && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace kr::test

namespace kr::test {

BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     const std::vector<std::string>& env) {
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = ChildEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() { stop(); }

// Only a result equal to pid_ means the child ended, and then its status is kept. Both 0 and -1
// count as running.
bool BackgroundProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    return true;
}

bool BackgroundProcess::signal(int sig) { return pid_ > 0 && kill(pid_, sig) == 0; }

// A child that exited before the kill and was not yet reaped keeps its own exit code, while one
// ended by SIGKILL gives -1. Later calls return the stored status.
int BackgroundProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }
    return status_;
}

// The condition is checked once more after the deadline, so a timeout of 0 still tests it once.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        usleep(10000);
    }
    return condition();
}

// Only the test program knows the build folder (the benchmarks share this file).
#ifdef KR_BINARY_DIR
std::filesystem::path CopyDemo(const TempDir& dir) {
    namespace fs = std::filesystem;
    const fs::path copy = dir / "demo";
    fs::copy(fs::path(KR_BINARY_DIR) / "demo", copy, fs::copy_options::recursive);
    fs::remove_all(copy / "save");
    return copy;
}
#endif

}  // namespace kr::test
