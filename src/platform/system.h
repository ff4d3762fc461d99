#pragma once
// Host services outside any window backend: paths, environment, processes, the
// single-instance guard and text conversion at the host boundary.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

// Absolute path of the running executable (UTF-8); empty when unknown.
std::string ExecutablePath();
// The user's application-data folder and documents folder (UTF-8, no trailing slash).
std::string AppDataFolder();
std::string DocumentsFolder();
// A folder for per-user run-time files (locks, sockets): $XDG_RUNTIME_DIR or a private
// folder under the temporary directory.
std::string RuntimeFolder();
std::string EnvironmentValue(const char* name);
int ProcessorCount();

// Physical memory of the machine, as the kernel counts it.
struct MemoryStatus {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;  // what programs can still get without swapping
};
// False (status left at 0) when the counters cannot be read.
bool ReadMemoryStatus(MemoryStatus& status);
bool ChangeCurrentDirectory(const std::string& pathUtf8);

// Starts `program` with `args` (argument vector, no shell) and does not wait.
bool SpawnProcess(const std::string& program, const std::vector<std::string>& args);

struct LocalTime {
    int year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};
LocalTime CurrentLocalTime();
uint64_t WallClockMicroseconds();  // seeds only

// Text conversion between the engine's Shift-JIS (code page 932) and UTF-8. Bytes that
// cannot be converted become '?'.
std::string Cp932ToUtf8(std::string_view sjis);
std::string Utf8ToCp932(std::string_view utf8);

// Writes a diagnostic line to standard error (UTF-8).
void WriteStandardError(std::string_view utf8);
void WriteStandardOutput(std::string_view utf8);

// An exclusive, non-blocking lock held for the life of the object; the lock file lives
// in RuntimeFolder(). Acquire returns null when another process holds it.
class ProcessLock {
public:
    virtual ~ProcessLock() = default;
    static std::unique_ptr<ProcessLock> TryAcquire(const std::string& name);
    // Waits up to `timeoutMs` for the lock.
    static std::unique_ptr<ProcessLock> Acquire(const std::string& name, uint32_t timeoutMs);
};

// The running copy of a game listens on a local socket; a second copy connects and asks it
// to come to the front.
class InstanceChannel {
public:
    virtual ~InstanceChannel() = default;
    static std::unique_ptr<InstanceChannel> Listen(const std::string& name);
    // True once per request received since the last call. Never blocks.
    virtual bool takeRaiseRequest() = 0;
};
bool SendRaiseRequest(const std::string& name);

}  // namespace kr
