// POSIX host services: paths, environment, processes, locks, the instance socket, iconv.
#include "platform/system.h"

#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

extern char** environ;

namespace kr {

std::string ExecutablePath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string EnvironmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

static std::string HomeFolder() {
    std::string home = EnvironmentValue("HOME");
    return home.empty() ? std::string("/tmp") : home;
}

std::string AppDataFolder() {
    std::string v = EnvironmentValue("XDG_DATA_HOME");
    return v.empty() ? HomeFolder() + "/.local/share" : v;
}

std::string DocumentsFolder() {
    std::string v = EnvironmentValue("XDG_DOCUMENTS_DIR");
    return v.empty() ? HomeFolder() + "/Documents" : v;
}

std::string RuntimeFolder() {
    std::string v = EnvironmentValue("XDG_RUNTIME_DIR");
    if (!v.empty() && access(v.c_str(), W_OK) == 0) return v;
    std::string dir = "/tmp/krengine-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    return dir;
}

int ProcessorCount() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

bool ReadMemoryStatus(MemoryStatus& status) {
    status = {};
    std::ifstream in("/proc/meminfo");
    if (!in) return false;
    // Lines read "MemTotal:   16318652 kB"; every figure is in kibibytes.
    uint64_t total = 0, available = 0, free = 0, buffers = 0, cached = 0;
    bool haveTotal = false, haveAvailable = false;
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view key(line.data(), colon);
        size_t pos = line.find_first_not_of(' ', colon + 1);
        if (pos == std::string::npos) continue;
        uint64_t kib = 0;
        auto r = std::from_chars(line.data() + pos, line.data() + line.size(), kib);
        if (r.ec != std::errc() || kib > (UINT64_MAX >> 10)) continue;
        if (key == "MemTotal") total = kib, haveTotal = true;
        else if (key == "MemAvailable") available = kib, haveAvailable = true;
        else if (key == "MemFree") free = kib;
        else if (key == "Buffers") buffers = kib;
        else if (key == "Cached") cached = kib;
    }
    if (!haveTotal) return false;
    // Kernels before 3.14 have no MemAvailable: free memory plus the caches is near it.
    if (!haveAvailable) available = free + buffers + cached;
    status.totalBytes = total << 10;
    status.availableBytes = std::min(available, total) << 10;
    return true;
}

bool ChangeCurrentDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

bool SpawnProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> store{program};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

LocalTime CurrentLocalTime() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    time_t t = tv.tv_sec;
    struct tm tm {};
    localtime_r(&t, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour,
                     tm.tm_min,         tm.tm_sec,     static_cast<int>(tv.tv_usec / 1000)};
}

uint64_t WallClockMicroseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

namespace {
std::string Convert(const char* to, const char* from, std::string_view in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    out.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[1024];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, sizeof buf - dstLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An invalid or incomplete sequence: one '?' for the byte, then go on.
            out.push_back('?');
            ++src;
            --srcLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, sizeof buf - dstLeft);
    iconv_close(cd);
    return out;
}

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
}  // namespace

std::string Cp932ToUtf8(std::string_view sjis) { return IsAscii(sjis) ? std::string(sjis) : Convert("UTF-8", "CP932", sjis); }
std::string Utf8ToCp932(std::string_view utf8) { return IsAscii(utf8) ? std::string(utf8) : Convert("CP932", "UTF-8", utf8); }

void WriteStandardError(std::string_view s) {
    static std::mutex m;
    std::lock_guard lock(m);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

void WriteStandardOutput(std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

namespace {
class FlockLock : public ProcessLock {
public:
    explicit FlockLock(int fd) : fd_(fd) {}
    ~FlockLock() override {
        flock(fd_, LOCK_UN);
        close(fd_);
    }

private:
    int fd_;
};

std::string LockPath(const std::string& name) { return RuntimeFolder() + "/" + name + ".lock"; }
std::string SocketPath(const std::string& name) { return RuntimeFolder() + "/" + name + ".sock"; }
}  // namespace

std::unique_ptr<ProcessLock> ProcessLock::TryAcquire(const std::string& name) {
    int fd = open(LockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<FlockLock>(fd);
}

std::unique_ptr<ProcessLock> ProcessLock::Acquire(const std::string& name, uint32_t timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (auto lock = TryAcquire(name)) return lock;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {
class SocketChannel : public InstanceChannel {
public:
    SocketChannel(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~SocketChannel() override {
        close(fd_);
        unlink(path_.c_str());
    }
    bool takeRaiseRequest() override {
        bool any = false;
        for (;;) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) break;
            char buf[16] = {};
            // The peer writes "raise" right after connecting; a short wait is enough.
            for (int i = 0; i < 50; ++i) {
                ssize_t n = recv(c, buf, sizeof buf - 1, 0);
                if (n > 0) {
                    if (std::strncmp(buf, "raise", 5) == 0) any = true;
                    break;
                }
                if (n == 0) break;
                usleep(1000);
            }
            close(c);
        }
        return any;
    }

private:
    int fd_;
    std::string path_;
};

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}
}  // namespace

std::unique_ptr<InstanceChannel> InstanceChannel::Listen(const std::string& name) {
    std::string path = SocketPath(name);
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    unlink(path.c_str());  // a stale socket of a copy that died; we hold the game's lock
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return nullptr;
    }
    chmod(path.c_str(), 0600);
    return std::make_unique<SocketChannel>(fd, path);
}

bool SendRaiseRequest(const std::string& name) {
    sockaddr_un addr;
    if (!FillAddress(SocketPath(name), addr)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send(fd, "raise", 5, MSG_NOSIGNAL) == 5;
    close(fd);
    return ok;
}

}  // namespace kr
