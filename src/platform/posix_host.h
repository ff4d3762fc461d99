/*
 * Declares PosixHost, the POSIX implementation of HostServices. Its one data member is the
 * monotonic start time taken by the constructor, from which ticks() counts. The readers, writers,
 * locks and raise channel that its calls return close their descriptors when destroyed.
 */
#pragma once
// The POSIX implementation of the host services, shared by both backends (they inherit it
// beside Platform) and by CreateHostServices().
#include <cstdint>

#include "platform/host.h"

namespace kr {

// HostServices is a virtual base, so a class that also reaches it through another base holds a
// single shared HostServices part.
class PosixHost : public virtual HostServices {
public:
    PosixHost();

    // Milliseconds since construction as a uint32_t, so the count wraps after 2^32 ms, about 49.7
    // days.
    uint32_t ticks() override;
    void sleep(uint32_t ms) override;
    void idle(uint32_t ms) override;
    uint32_t realTicks() override;
    LocalTime localTime() override;

    std::unique_ptr<FileReader> openRead(const std::string& path) override;
    std::unique_ptr<FileReader> openPlainFile(const std::string& path) override;
    std::unique_ptr<FileWriter> openWrite(const std::string& path) override;
    [[nodiscard]] bool readFile(const std::string& path, std::vector<uint8_t>& out) override;
    [[nodiscard]] bool canCreateFile(const std::string& path) override;
    [[nodiscard]] bool writeFile(const std::string& path, std::span<const uint8_t> bytes) override;
    // Returns 0 on success, otherwise an errno value.
    [[nodiscard]] int replaceFile(const std::string& path, std::span<const uint8_t> bytes) override;
    [[nodiscard]] bool listFolder(const std::string& path, std::vector<FolderEntry>& entries) override;
    [[nodiscard]] bool pathInfo(const std::string& path, PathInfo& info) override;
    [[nodiscard]] bool removePath(const std::string& path) override;
    [[nodiscard]] bool createFolders(const std::string& path) override;
    std::string absolutePath(const std::string& path) override;
    std::string canonicalPath(const std::string& path) override;
    std::string currentFolder() override;
    [[nodiscard]] bool changeCurrentFolder(const std::string& path) override;

    std::string executablePath() override;
    std::string appDataFolder() override;
    std::string documentsFolder() override;
    std::string environmentValue(const char* name) override;
    int processorCount() override;
    [[nodiscard]] bool readMemoryStatus(MemoryStatus& status) override;

    [[nodiscard]] bool listFontFaces(std::vector<FontFaceInfo>& faces) override;

    [[nodiscard]] bool spawnProcess(const std::string& program, const std::vector<std::string>& args) override;
    std::unique_ptr<ChildProcess> startProgram(const std::string& program,
                                               const std::vector<std::string>& args) override;
    std::unique_ptr<ChildProcess> openWithDesktop(const std::string& target) override;
    std::string associatedProgram(const std::string& path) override;

    // Null when another holder has the lock; the lock lasts as long as the returned object.
    std::unique_ptr<ProcessLock> tryLock(const std::string& name) override;
    std::unique_ptr<ProcessLock> waitForLock(const std::string& name, uint32_t timeoutMs) override;
    std::unique_ptr<InstanceChannel> listenForRaise(const std::string& name) override;
    [[nodiscard]] bool sendRaiseRequest(const std::string& name) override;

    void catchQuitSignals() override;
    // Stays 0 until SIGINT or SIGTERM arrives after catchQuitSignals(), then keeps the first
    // signal's number.
    int quitSignal() override;

    void writeStandardError(std::string_view utf8) override;
    void writeStandardOutput(std::string_view utf8) override;

private:
    uint64_t originNs_;  // the monotonic clock when this host was made: ticks() counts from it
};

}  // namespace kr
