#pragma once
// Helpers shared by the tests: temporary folders, running the built programs, files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kr::test {

// A fresh folder under the system's temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int exitCode = -1;  // -1 when the program did not end normally
    long maxResidentKb = 0;  // the most memory the program held, in kilobytes
    std::string out, err;
};
// Runs `program` with `args` (no shell), waits at most `timeoutMs`, kills it after that.
// `env` entries "NAME=value" are added to the environment.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, int timeoutMs = 60000);

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// A fresh copy of the built demo game in `dir` / "demo", without a save folder: runs side by
// side never write the same save file. Returns the copy's path.
std::filesystem::path CopyDemo(const TempDir& dir);

}  // namespace kr::test

namespace kr::test {

// A program running in the background until stop() (or the destructor) kills it.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});
    ~BackgroundProcess();
    bool started() const { return pid_ > 0; }
    bool running();
    // Sends signal `sig` to the program; false when it is not running.
    bool signal(int sig);
    // Kills the program (if still running) and returns its exit code, or -1.
    int stop();

private:
    int pid_ = -1;
    int status_ = -1;
};

// Polls `condition` every 10 ms until it holds or `timeoutMs` passes.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

}  // namespace kr::test
