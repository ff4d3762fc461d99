// POSIX host services: the monotonic clock and local time, files through descriptors, the
// environment, posix_spawn, flock locks and the local raise socket.
#include "platform/posix_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

// environ is the process's environment block. It is passed unchanged to posix_spawn, so the child
// sees the same variables.
extern char** environ;

namespace kr {

namespace fs = std::filesystem;

namespace {

// CLOCK_MONOTONIC does not jump when the wall clock is set, so differences between these
// nanosecond values measure real elapsed time.
uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// nanosleep writes the unslept remainder back into left, so after a signal the loop sleeps only
// what is left. Any other error ends the sleep. For example, 1500 ms arrives as 1'500'000'000 ns
// and becomes {1, 500000000}.
void SleepNs(uint64_t ns) {
    timespec left{static_cast<time_t>(ns / 1'000'000'000u), static_cast<long>(ns % 1'000'000'000u)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Owns its descriptor and closes it when destroyed.
class PosixReader final : public FileReader {
public:
    explicit PosixReader(int fd) : fd_(fd) {}
    ~PosixReader() override { close(fd_); }
    uint64_t size() override {
        struct stat st {};
        // Returns 0 when fstat fails, so an unknown size looks like an empty file.
        return fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    // pread reads at an absolute offset and leaves the file position alone. The loop continues
    // across short reads. Reaching end of file before count bytes returns false, with part of out
    // already written.
    bool readAt(uint64_t offset, void* out, size_t count) override {
        auto* at = static_cast<char*>(out);
        while (count > 0) {
            ssize_t n = pread(fd_, at, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += n;
            offset += static_cast<uint64_t>(n);
            count -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

class PosixWriter final : public FileWriter {
public:
    explicit PosixWriter(int fd) : fd_(fd) {}
    ~PosixWriter() override { close(fd_); }
    // Continues after partial writes and retries on EINTR. A write that returns 0 counts as a
    // failure.
    bool write(const void* data, size_t count) override {
        const auto* at = static_cast<const char*>(data);
        while (count > 0) {
            ssize_t n = ::write(fd_, at, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

// An unset or empty HOME gives "/tmp".
std::string HomeFolder(HostServices& host) {
    std::string home = host.environmentValue("HOME");
    return home.empty() ? std::string("/tmp") : home;
}

// A folder for per-user run-time files (locks, sockets): $XDG_RUNTIME_DIR or a private folder
// under the temporary directory.
std::string RuntimeFolder(HostServices& host) {
    // XDG_RUNTIME_DIR is used only if it is set and writable. The result of mkdir is not checked,
    // so a folder that already exists is reused; uid 1000 gives /tmp/krengine-1000.
    std::string v = host.environmentValue("XDG_RUNTIME_DIR");
    if (!v.empty() && access(v.c_str(), W_OK) == 0) return v;
    std::string dir = "/tmp/krengine-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

// The lock holds for the object's lifetime. The destructor releases the flock and closes the file.
class FlockLock final : public ProcessLock {
public:
    explicit FlockLock(int fd) : fd_(fd) {}
    ~FlockLock() override {
        flock(fd_, LOCK_UN);
        close(fd_);
    }

private:
    int fd_;
};

class SocketChannel final : public InstanceChannel {
public:
    SocketChannel(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // The socket file is removed as well, so the next listener can bind the same path.
    ~SocketChannel() override {
        close(fd_);
        unlink(path_.c_str());
    }
    // The listening socket is non-blocking, so accept4 fails as soon as no connection is waiting,
    // and the loop ends. Every waiting connection is read and closed. The result is true if at
    // least one of them sent "raise".
    bool takeRaiseRequest() override {
        bool any = false;
        for (;;) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) break;
            any = ReadRequest(c) || any;
            close(c);
        }
        return any;
    }

private:
    // The peer writes "raise" right after connecting; a short wait is enough.
    static bool ReadRequest(int c) {
        char buf[16] = {};
        // Makes up to 50 tries 1 ms apart, about 50 ms per connection, because the accepted socket
        // is non-blocking. The buffer keeps its last byte as a terminating zero. An n of 0 means
        // the peer closed without sending anything.
        for (int i = 0; i < 50; ++i) {
            ssize_t n = recv(c, buf, sizeof buf - 1, 0);
            if (n > 0) return std::strncmp(buf, "raise", 5) == 0;
            if (n == 0) return false;
            usleep(1000);
        }
        return false;
    }
    int fd_;
    std::string path_;
};

// Returns false when the path plus its terminating zero does not fit in sun_path. The copy
// includes that terminator.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

// ---- Clock and date ---------------------------------------------------------------------

PosixHost::PosixHost() : originNs_(MonotonicNs()) {}

// The value is truncated to 32 bits, so it wraps after 2^32 ms, about 49.7 days after the host was
// made.
uint32_t PosixHost::ticks() { return static_cast<uint32_t>((MonotonicNs() - originNs_) / 1'000'000u); }
void PosixHost::sleep(uint32_t ms) { SleepNs(static_cast<uint64_t>(ms) * 1'000'000u); }
// idle sleeps exactly like sleep.
void PosixHost::idle(uint32_t ms) { SleepNs(static_cast<uint64_t>(ms) * 1'000'000u); }
// realTicks counts on the same clock as ticks.
uint32_t PosixHost::realTicks() { return PosixHost::ticks(); }

// ---- Termination requests -----------------------------------------------------------------

namespace {

// Holds 0 until a quit signal arrives, then the number of the first such signal.
std::atomic<int> gQuitSignal{0};
// Only lock-free atomics may be touched from a signal handler.
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void RecordQuitSignal(int sig) {
    int none = 0;
    // The exchange succeeds only while the value is still 0, so later signals leave the first one
    // recorded.
    gQuitSignal.compare_exchange_strong(none, sig);
}

}  // namespace

void PosixHost::catchQuitSignals() {
    struct sigaction action {};
    action.sa_handler = RecordQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes interrupted system calls resume instead of failing with EINTR. The handler
    // only records the signal and the process keeps running, so the caller must poll quitSignal.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int PosixHost::quitSignal() { return gQuitSignal.load(); }

LocalTime PosixHost::localTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t t = ts.tv_sec;
    struct tm tm {};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0; they become the calendar year and a month of 1
    // to 12. The milliseconds come from the nanosecond part, so 123456789 ns gives 123.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     static_cast<int>(ts.tv_nsec / 1'000'000)};
}

// ---- Files and folders ------------------------------------------------------------------

std::unique_ptr<FileReader> PosixHost::openRead(const std::string& path) {
    // Opening a folder read-only succeeds, so it is rejected afterwards through fstat.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<PosixReader>(fd);
}

std::unique_ptr<FileReader> PosixHost::openPlainFile(const std::string& path) {
    // Without O_NONBLOCK, opening a pipe would wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // Once the file is known to be a regular file, O_NONBLOCK is cleared so that later reads block
    // as usual.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<PosixReader>(fd);
}

std::unique_ptr<FileWriter> PosixHost::openWrite(const std::string& path) {
    // Truncates an existing file. A new file gets mode 0666 before the umask applies.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? nullptr : std::make_unique<PosixWriter>(fd);
}

bool PosixHost::readFile(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Read to the end rather than to the size: files under /proc report a size of 0.
    struct stat st {};
    // One byte more than the size lets the end be seen without growing the buffer. A 100-byte file
    // gets 101 bytes; the first read returns 100 and the second returns 0 into the spare byte.
    // Without a usable size, the buffer starts at 4096 bytes.
    out.resize(fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
    size_t filled = 0;
    bool ok = true;
    for (;;) {
        // The buffer doubles whenever it is full.
        if (filled == out.size()) out.resize(out.size() * 2);
        ssize_t n = read(fd, out.data() + filled, out.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        filled += static_cast<size_t>(n);
    }
    close(fd);
    // A read error leaves out empty; success trims it to the bytes actually read.
    out.resize(ok ? filled : 0);
    return ok;
}

bool PosixHost::canCreateFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        // Opened without truncation (and without waiting for a reader of a pipe) and closed.
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno == ENXIO;  // a pipe without a reader yet
        close(fd);
        return true;
    }
    // For a missing path, O_EXCL creates only a brand-new file, which is then removed so the test
    // leaves nothing behind. It fails when the folder is missing or not writable.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    unlink(path.c_str());
    return true;
}

// True only when every byte was written. A failed write can leave a truncated file behind.
bool PosixHost::writeFile(const std::string& path, std::span<const uint8_t> bytes) {
    auto writer = openWrite(path);
    return writer && writer->write(bytes.data(), bytes.size());
}

namespace {

// Writes all of `bytes` to `fd`; 0 or the error number.
int WriteAll(int fd, std::span<const uint8_t> bytes) {
    const uint8_t* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 without an error is reported as ENOSPC.
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        at += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

// Flushes the folder that holds `path`, so that a rename in it reaches the disk.
int SyncParentFolder(const std::string& path) {
    size_t slash = path.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;  // some file systems cannot sync folders
    close(fd);
    return error;
}

}  // namespace

// The steps run in order: write, fsync, close, rename, then sync the folder. The data is on disk
// before the rename switches the name, so path holds either the old contents or the new ones
// whole. Returns 0 or an errno. A failure before the rename removes the temporary file and leaves
// path as it was. O_NOFOLLOW makes the open fail when the temporary name is a symbolic link.
int PosixHost::replaceFile(const std::string& path, std::span<const uint8_t> bytes) {
    // One fixed temporary name per file: a temporary file that a killed process left behind is
    // replaced by the next save instead of piling up.
    const std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return errno;
    int error = WriteAll(fd, bytes);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    // An error from syncing the folder is returned even though the rename has already taken
    // effect.
    return SyncParentFolder(path);
}

bool PosixHost::listFolder(const std::string& path, std::vector<FolderEntry>& entries) {
    entries.clear();
    std::error_code ec;
    fs::directory_iterator it(path, ec), end;
    if (ec) return false;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // typeError is kept separate, so a failed type query marks that entry as not a folder
        // instead of ending the listing.
        entries.push_back(FolderEntry{it->path().filename().native(), it->is_directory(typeError)});
    }
    // After an iteration error it returns false, and the entries read so far are kept.
    return !ec;
}

bool PosixHost::pathInfo(const std::string& path, PathInfo& info) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    info.isFolder = S_ISDIR(st.st_mode);
    // Folders report a size of 0. modifiedNs is in nanoseconds since the epoch.
    info.size = info.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
    info.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

bool PosixHost::removePath(const std::string& path) {
    std::error_code ec;
    // Returns false when nothing was removed, which includes a missing path. A non-empty folder is
    // not removed.
    return fs::remove(path, ec);
}

bool PosixHost::createFolders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // Success means the path is a folder afterwards, so a folder that already exists also gives
    // true.
    return fs::is_directory(path, ec);
}

std::string PosixHost::absolutePath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    // On error the path comes back unchanged.
    return ec ? path : p.string();
}

std::string PosixHost::canonicalPath(const std::string& path) {
    std::error_code ec;
    // weakly_canonical resolves the leading part that exists and keeps the rest as written, so the
    // path need not exist.
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : p.string();
}

std::string PosixHost::currentFolder() {
    std::error_code ec;
    // Returns an empty string when the current folder cannot be read.
    return fs::current_path(ec).string();
}

bool PosixHost::changeCurrentFolder(const std::string& path) { return chdir(path.c_str()) == 0; }

// ---- Environment ------------------------------------------------------------------------

std::string PosixHost::executablePath() {
    std::error_code ec;
    // Reads the Linux /proc link to the running executable; the result is empty when the link
    // cannot be read.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string PosixHost::appDataFolder() {
    std::string v = environmentValue("XDG_DATA_HOME");
    return v.empty() ? HomeFolder(*this) + "/.local/share" : v;
}

namespace {

// XDG_DOCUMENTS_DIR of the user's user-dirs.dirs ("$HOME/Documents" or an absolute path, in
// double quotes), with $HOME expanded; empty when the file does not name it.
std::string UserDirsDocuments(HostServices& host, const std::string& home) {
    std::string config = host.environmentValue("XDG_CONFIG_HOME");
    if (config.empty()) config = home + "/.config";
    std::vector<uint8_t> bytes;
    if (!host.readFile(config + "/user-dirs.dirs", bytes)) return {};
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
    std::string found;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        // Lines with leading spaces or tabs still match. Other keys and comments are skipped, and
        // a later matching line replaces an earlier one.
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        size_t quote = line.find('"');
        if (quote == std::string_view::npos) continue;
        line = line.substr(0, quote);
        // "$HOME/Docs" with home /home/u gives /home/u/Docs. Values that neither start with $HOME
        // nor are absolute are ignored.
        if (line.substr(0, 5) == "$HOME") {
            found = home + std::string(line.substr(5));
        } else if (!line.empty() && line.front() == '/') {
            found = std::string(line);
        }
    }
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    return found;
}

}  // namespace

std::string PosixHost::documentsFolder() {
    std::string home = HomeFolder(*this);
    std::string v = UserDirsDocuments(*this, home);
    return v.empty() ? home + "/Documents" : v;
}

std::string PosixHost::environmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

int PosixHost::processorCount() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown; at least 1 is reported.
    return n == 0 ? 1 : static_cast<int>(n);
}

bool PosixHost::readMemoryStatus(MemoryStatus& status) {
    // status is zeroed first, so every false return leaves zeros in it.
    status = {};
    std::vector<uint8_t> bytes;
    if (!readFile("/proc/meminfo", bytes)) return false;
    // Lines read "MemTotal:   16318652 kB"; every figure is in kibibytes.
    uint64_t total = 0, available = 0, free = 0, buffers = 0, cached = 0;
    bool haveTotal = false, haveAvailable = false;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        size_t pos = line.find_first_not_of(' ', colon + 1);
        if (pos == std::string_view::npos) continue;
        uint64_t kib = 0;
        auto r = std::from_chars(line.data() + pos, line.data() + line.size(), kib);
        // Unparsable figures are skipped, and so are values above UINT64_MAX >> 10, so that the
        // shifts by 10 below cannot overflow.
        if (r.ec != std::errc() || kib > (UINT64_MAX >> 10)) continue;
        if (key == "MemTotal") total = kib, haveTotal = true;
        else if (key == "MemAvailable") available = kib, haveAvailable = true;
        else if (key == "MemFree") free = kib;
        else if (key == "Buffers") buffers = kib;
        else if (key == "Cached") cached = kib;
    }
    // MemTotal is required; without it the call fails.
    if (!haveTotal) return false;
    // Kernels before 3.14 have no MemAvailable: free memory plus the caches is near it.
    if (!haveAvailable) available = free + buffers + cached;
    status.totalBytes = total << 10;
    // The available figure is capped at the total. A MemTotal of 16318652 kB becomes 16710299648
    // bytes.
    status.availableBytes = std::min(available, total) << 10;
    return true;
}

// ---- Processes --------------------------------------------------------------------------

bool PosixHost::spawnProcess(const std::string& program, const std::vector<std::string>& args) {
    // argv[0] is the program itself, followed by args. The strings live in store while argv points
    // into them. posix_spawn does not search PATH, so program must be a path. The child's pid is
    // not kept.
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

// ---- Single instance --------------------------------------------------------------------

std::unique_ptr<ProcessLock> PosixHost::tryLock(const std::string& name) {
    // The lock is name.lock in the runtime folder, and the file stays there after release. The
    // flock is exclusive and non-blocking, so the call returns null at once while another open
    // file holds the lock.
    std::string path = RuntimeFolder(*this) + "/" + name + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<FlockLock>(fd);
}

std::unique_ptr<ProcessLock> PosixHost::waitForLock(const std::string& name, uint32_t timeoutMs) {
    // Retries every 5 ms until the deadline. A timeoutMs of 0 makes exactly one attempt.
    const uint64_t deadline = MonotonicNs() + static_cast<uint64_t>(timeoutMs) * 1'000'000u;
    for (;;) {
        if (auto lock = tryLock(name)) return lock;
        if (MonotonicNs() >= deadline) return nullptr;
        SleepNs(5'000'000);
    }
}

std::unique_ptr<InstanceChannel> PosixHost::listenForRaise(const std::string& name) {
    std::string path = RuntimeFolder(*this) + "/" + name + ".sock";
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return nullptr;
    // The socket is non-blocking, so accept4 in takeRaiseRequest never waits. Each accepted socket
    // gets its own SOCK_NONBLOCK flag there.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    unlink(path.c_str());  // a stale socket of a copy that died; we hold the game's lock
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return nullptr;
    }
    // Restricts the socket file to its owner.
    chmod(path.c_str(), 0600);
    return std::make_unique<SocketChannel>(fd, path);
}

bool PosixHost::sendRaiseRequest(const std::string& name) {
    sockaddr_un addr;
    if (!FillAddress(RuntimeFolder(*this) + "/" + name + ".sock", addr)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE. The call returns false
    // when nothing is listening on the path.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send(fd, "raise", 5, MSG_NOSIGNAL) == 5;
    close(fd);
    return ok;
}

// ---- Standard streams -------------------------------------------------------------------

void PosixHost::writeStandardError(std::string_view s) {
    // A static mutex keeps concurrent messages from interleaving, and each message is flushed at
    // once.
    static std::mutex m;
    std::lock_guard lock(m);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

void PosixHost::writeStandardOutput(std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

// Returns the host services alone, without any Platform.
std::unique_ptr<HostServices> CreateHostServices() { return std::make_unique<PosixHost>(); }

}  // namespace kr
