#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "platform/host.h"

namespace kr {

// A flag any thread may set and every thread polls; once set it stays set.
class StickyFlag {
public:
    void set() { value_.store(true, std::memory_order_release); }
    bool get() const { return value_.load(std::memory_order_acquire); }
    explicit operator bool() const { return get(); }

private:
    std::atomic<bool> value_{false};
};

// The seed of the engine's MT19937 in headless runs (the generator's customary default).
constexpr uint32_t kHeadlessRandomSeed = 5489;

// Engine-wide flags, counters and paths of the process, the start-up and the frame tick.
struct CoreState {
    std::string moduleFileName;   // executable path (UTF-8)
    std::string instanceName;     // per-game identity: lock, socket and window class
    std::string gameFolder;       // host path of the game folder, ending in '/'
    std::string appDataFolder, documentsFolder;
    std::string projectFolder;    // host path (UTF-8): the game folder, or where the compiler link moved
    std::array<std::string, 9> commandArgs;

    StickyFlag quitRequested;
    std::atomic<bool> messageLoopAlive{true};
    std::atomic<bool> tickSuspended{false};
    std::atomic<bool> restartOnExit{false};
    bool screenSaverMode = false;
    uint8_t osVersionCode = 255;  // no Windows build: "not known"
    int processorCount = 1;

    uint64_t tickCounter = 0;
    uint64_t passCounter = 0;
    int32_t rerunTaskTree = 0;

    int32_t framesPerSecond = 60;
    int32_t frameSkipEnabled = 1;
    uint32_t frameDeadline = 0;
    uint32_t frameFraction = 0;
    uint32_t lastFrameTime = 0;
    bool skipDrawing = false;
    bool firstFrameDone = false;

    std::array<uint32_t, 4> timerBase{};
    LocalTime startTime{};
    struct {
        uint8_t menuTable = 0;  // 0: none
        int32_t x = 0, y = 0;
    } popupRequest;
    uint8_t workerCount = 1;
    // The message record's two buffers (Shift-JIS text bytes and the entry codes, at most
    // 8191 bytes each); the message text display takes them over.
    std::string messageText, messageCodes;

    std::mutex globalLock;
    // Frame thread mark: 255 never started, 1 running, 0 finished (read under globalLock).
    uint8_t frameThreadMark = 255;
    // Sound thread mark, same convention.
    uint8_t soundThreadMark = 255;

    std::mt19937 random;  // the engine's MT19937, seeded from the millisecond timer

    // The single-instance guard: held for the life of the process.
    std::unique_ptr<ProcessLock> instanceLock;
    std::unique_ptr<InstanceChannel> instanceChannel;
};

}  // namespace kr
