#pragma once
// The host services every backend shares: the clock and the date, files and folders, the
// environment, processes, the single-instance guard and the standard streams. Engine code
// reaches the host only through this interface (as part of Platform); paths are host paths
// in UTF-8.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.h"

namespace kr {

// Physical memory of the machine, as the kernel counts it.
struct MemoryStatus {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;  // what programs can still get without swapping
};

// An open file read at any position. Closed when destroyed.
class FileReader {
public:
    virtual ~FileReader() = default;
    // The file's size now, in bytes (it may change while the file is open).
    virtual uint64_t size() = 0;
    // Reads exactly `count` bytes at `offset`; false on an error or when the file ends first.
    [[nodiscard]] virtual bool readAt(uint64_t offset, void* out, size_t count) = 0;
};

// A file open for writing from its start. Closed when destroyed.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    // Appends `count` bytes and hands them to the system; false when not all were written.
    [[nodiscard]] virtual bool write(const void* data, size_t count) = 0;
};

// One installed font face as the system's font configuration describes it.
struct FontFaceInfo {
    std::string familyUtf8;  // the face's first (usually English) family name
    std::string styleUtf8;   // e.g. "Regular", "Bold"
    std::string file;        // host path of the font file
    int index = 0;           // face index inside the file
    int weight = 400;        // 100 (thin) to 900 (black); 400 regular, 700 bold
    bool monospaced = false; // every glyph has one of at most two advances (fixed pitch)
    bool coversJapanese = false;
};

struct FolderEntry {
    std::string name;  // the entry's name as the host spells it, without the folder
    bool isFolder = false;
};

struct PathInfo {
    bool isFolder = false;
    uint64_t size = 0;          // bytes of a file; 0 for a folder
    int64_t modifiedNs = 0;     // last modification, nanoseconds since 1970 (UTC)
};

// An exclusive lock on a name, held for the life of the object.
class ProcessLock {
public:
    virtual ~ProcessLock() = default;
};

// The running copy of a game listens on a channel; a second copy asks it to come forward.
class InstanceChannel {
public:
    virtual ~InstanceChannel() = default;
    // True once per request received since the last call. Never blocks.
    [[nodiscard]] virtual bool takeRaiseRequest() = 0;
};

// A program started by the host. Destroying the handle neither waits for the program nor ends
// it; the host collects its exit status in the background.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // True once the program has ended. Never blocks.
    [[nodiscard]] virtual bool finished() = 0;
};

class HostServices {
public:
    virtual ~HostServices() = default;

    // ---- Clock and date
    // Milliseconds from an arbitrary origin, wrapping at 32 bits. Monotonic for the real
    // clock; the headless clock moves only when sleep() is called.
    virtual uint32_t ticks() = 0;
    virtual void sleep(uint32_t ms) = 0;
    // A short real wait of an idle loop; it is not frame time, so the headless clock stays.
    virtual void idle(uint32_t ms) = 0;
    // Real milliseconds from an arbitrary origin, monotonic, wrapping at 32 bits, also in a
    // headless run: for limits on the wall time a run takes, never for game time.
    virtual uint32_t realTicks() = 0;
    // The local date and time now: the real one, or in a headless run the virtual start date
    // advanced by the virtual clock.
    virtual LocalTime localTime() = 0;

    // ---- Files and folders
    // Null when the file cannot be opened for reading.
    virtual std::unique_ptr<FileReader> openRead(const std::string& path) = 0;
    // As openRead(), for a regular file only: null for a folder, a device, a pipe or a socket,
    // without waiting for a pipe's writer.
    virtual std::unique_ptr<FileReader> openPlainFile(const std::string& path) = 0;
    // Creates the file or empties an existing one; null when that fails.
    virtual std::unique_ptr<FileWriter> openWrite(const std::string& path) = 0;
    // The whole file; false (out emptied) when it cannot be read completely.
    [[nodiscard]] virtual bool readFile(const std::string& path, std::vector<uint8_t>& out) = 0;
    // True when openWrite(path) can succeed: an existing file that may be written, or a new
    // file in an existing folder that may be written. Changes nothing on the disk.
    [[nodiscard]] virtual bool canCreateFile(const std::string& path) = 0;
    // Creates or replaces the file with `bytes`; false when any of them was not written.
    [[nodiscard]] virtual bool writeFile(const std::string& path, std::span<const uint8_t> bytes) = 0;
    // Replaces the file at `path` with `bytes` so that, however the process ends, the path
    // names either the complete old file or the complete new one: the bytes go to a temporary
    // file in the same folder, which is flushed to the disk, renamed over `path`, and the
    // folder is flushed. On failure the old file is left as it was and the temporary file is
    // removed. Returns 0, or the system's error number (errno) of the step that failed.
    [[nodiscard]] virtual int replaceFile(const std::string& path, std::span<const uint8_t> bytes) = 0;
    // The entries of a folder (without "." and ".."), in no particular order; false when it
    // cannot be read.
    [[nodiscard]] virtual bool listFolder(const std::string& path, std::vector<FolderEntry>& entries) = 0;
    // What the path names, following symbolic links; false when nothing is there.
    [[nodiscard]] virtual bool pathInfo(const std::string& path, PathInfo& info) = 0;
    // Removes a file or an empty folder; false when nothing was removed.
    [[nodiscard]] virtual bool removePath(const std::string& path) = 0;
    // Creates the folder and every missing folder above it; true when it exists afterwards.
    [[nodiscard]] virtual bool createFolders(const std::string& path) = 0;
    // `path` made absolute against the current folder, without touching the file system.
    virtual std::string absolutePath(const std::string& path) = 0;
    // The absolute path with symbolic links, "." and ".." resolved as far as the path
    // exists; the rest is kept as written.
    virtual std::string canonicalPath(const std::string& path) = 0;
    virtual std::string currentFolder() = 0;
    [[nodiscard]] virtual bool changeCurrentFolder(const std::string& path) = 0;

    bool exists(const std::string& path) {
        PathInfo info;
        return pathInfo(path, info);
    }
    bool isFolder(const std::string& path) {
        PathInfo info;
        return pathInfo(path, info) && info.isFolder;
    }

    // ---- Environment
    // Absolute path of the running executable; empty when unknown.
    virtual std::string executablePath() = 0;
    // The user's application-data folder and documents folder (no trailing slash).
    virtual std::string appDataFolder() = 0;
    virtual std::string documentsFolder() = 0;
    // The value of an environment variable; empty when it is not set.
    virtual std::string environmentValue(const char* name) = 0;
    // Processors the system offers this process; at least 1.
    virtual int processorCount() = 0;
    // False (status left at 0) when the counters cannot be read.
    [[nodiscard]] virtual bool readMemoryStatus(MemoryStatus& status) = 0;

    // ---- Fonts
    // Every installed scalable face, sorted by family, style and file, one entry per family
    // and style (the same list on every run of the same machine); false when the font
    // configuration cannot be read (the list is then empty).
    [[nodiscard]] virtual bool listFontFaces(std::vector<FontFaceInfo>& faces) = 0;

    // ---- Processes
    // Starts `program` with `args` (an argument vector, no shell) and does not wait.
    [[nodiscard]] virtual bool spawnProcess(const std::string& program, const std::vector<std::string>& args) = 0;
    // Starts the executable file `program` (a host path) with `args` as its argument vector:
    // no shell runs, nothing in the arguments is interpreted. Null when it cannot be started
    // (not an executable file, or the system refused).
    virtual std::unique_ptr<ChildProcess> startProgram(const std::string& program,
                                                       const std::vector<std::string>& args) = 0;
    // Opens a document, a folder or a web address with the desktop's own handler (xdg-open with
    // `target` as its one argument). Null when the handler cannot be started; the handler's
    // own failure to open the target shows only in its exit.
    virtual std::unique_ptr<ChildProcess> openWithDesktop(const std::string& target) = 0;
    // The full path of the program the desktop's MIME database (xdg-mime) associates with the
    // type of the file at `path`; empty when the file, its type or a program is unknown.
    // Starts helper programs and waits for them.
    virtual std::string associatedProgram(const std::string& path) = 0;

    // ---- Single instance (per user; names are plain words)
    // The lock on `name`, or null at once when another process holds it.
    virtual std::unique_ptr<ProcessLock> tryLock(const std::string& name) = 0;
    // As tryLock(), waiting up to `timeoutMs` real milliseconds for the lock.
    virtual std::unique_ptr<ProcessLock> waitForLock(const std::string& name, uint32_t timeoutMs) = 0;
    // Starts listening for raise requests on `name`; null when the channel cannot be made.
    virtual std::unique_ptr<InstanceChannel> listenForRaise(const std::string& name) = 0;
    // Asks the copy listening on `name` to come forward; false when none answered.
    [[nodiscard]] virtual bool sendRaiseRequest(const std::string& name) = 0;

    // ---- Termination requests
    // From now on SIGINT and SIGTERM no longer end the process at once: they are recorded
    // for quitSignal(). Call once, from the main thread, in a program that polls.
    virtual void catchQuitSignals() = 0;
    // The first of SIGINT or SIGTERM received since catchQuitSignals(), or 0. Any thread;
    // cheap enough to call every few thousand script instructions.
    virtual int quitSignal() = 0;

    // ---- Standard streams (UTF-8, written at once; any thread)
    virtual void writeStandardError(std::string_view utf8) = 0;
    virtual void writeStandardOutput(std::string_view utf8) = 0;
};

// Host path helpers on '/'-separated text; they do not touch the file system.
// `name` below `folder` (an empty folder: `name` as it is).
inline std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path.append(name);
}
// The last component of `path` ("a/b.kpf" → "b.kpf").
inline std::string_view PathFileName(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
// `path` without its last component ("a/b.kpf" → "a", "/b" → "/", "b" → "").
inline std::string_view PathParent(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The host of this system with the real clock and date, for programs and for the start of a
// process before a window backend exists.
std::unique_ptr<HostServices> CreateHostServices();

}  // namespace kr
