// Headless backend: windows are in-memory buffers, message boxes go to standard error, and
// time is virtual: the clock moves only when the frame pacing sleeps, so a run is fast and
// gives the same frames every time.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform_base.h"
#include "platform/system.h"

namespace kr {

namespace {

class HeadlessPlatform final : public PlatformBase {
public:
    HeadlessPlatform() { keepFrames_ = true; }
    bool headless() const override { return true; }
    uint32_t ticks() override { return now_.load(); }
    void sleep(uint32_t ms) override { now_.fetch_add(ms); }
    void idle(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::microseconds(ms * 100)); }
    DesktopInfo desktop() override { return DesktopInfo{1920, 1080, 32, 60}; }

    bool createWindow(int index, const WindowSpec&) override { return index >= 0 && index <= 3; }
    void destroyWindow(int) override {}
    void showWindow(int, bool) override {}
    void raiseWindow(int) override {}
    void setWindowTitle(int, std::string_view) override {}
    bool present(int index, const FrameView& frame) override {
        keepFrame(index, frame);
        return true;
    }
    bool pollEvent(PlatformEvent& event) override { return takePosted(event); }
    MessageBoxResult messageBox(int, std::string_view caption, std::string_view text, MessageBoxButtons buttons,
                                MessageBoxIcon) override {
        std::string line = "message";
        if (!caption.empty()) line += " [" + std::string(caption) + "]";
        line += ": " + std::string(text) + "\n";
        WriteStandardError(line);
        return buttons == MessageBoxButtons::YesNo ? MessageBoxResult::Yes : MessageBoxResult::Ok;
    }

private:
    // Tests that need the 32-bit wrap move the clock there with sleep().
    std::atomic<uint32_t> now_{0};
};

}  // namespace

std::unique_ptr<Platform> CreateHeadlessPlatform() { return std::make_unique<HeadlessPlatform>(); }

}  // namespace kr
