// Headless backend: windows are in-memory buffers, message boxes go to standard error, and
// time is virtual: the clock and the date move only when the frame pacing sleeps, so a run is
// fast and gives the same frames and the same dates every time.
#include <algorithm>
#include <array>
#include <iterator>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/platform_base.h"

namespace kr {

namespace {

// The virtual sound device: it plays exactly the frames the engine asks for, when it asks.
class VirtualAudioDevice final : public AudioDevice {
public:
    explicit VirtualAudioDevice(AudioSource& source) : source_(source) {}
    bool lockstep() const override { return true; }
    void advance(size_t frames) override {
        while (frames > 0) {
            size_t n = std::min<size_t>(frames, kChunk);
            source_.renderAudio(scratch_.data(), n);
            frames -= n;
        }
    }

private:
    static constexpr size_t kChunk = 1024;
    AudioSource& source_;
    std::array<int16_t, kChunk * 2> scratch_{};
};

class HeadlessPlatform final : public PlatformBase, public VirtualInput {
public:
    explicit HeadlessPlatform(const LocalTime& startDate) : startDate_(startDate) { keepFrames_ = true; }
    bool headless() const override { return true; }
    uint32_t ticks() override { return static_cast<uint32_t>(elapsed_.load()); }
    void sleep(uint32_t ms) override { elapsed_.fetch_add(ms); }
    void idle(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::microseconds(ms * 100)); }
    LocalTime localTime() override { return AddMilliseconds(startDate_, elapsed_.load()); }
    DesktopInfo desktop() override { return DesktopInfo{1920, 1080, 32, 60}; }

    bool createWindow(int index, const WindowSpec& spec) override {
        if (index < 0 || index > 3) return false;
        sizes_[index] = {spec.width, spec.height};
        return true;
    }
    void setScaling(int, const ScalingOptions&) override {}
    bool setFullScreen(int index, bool on) override {
        if (index < 0 || index > 3) return false;
        fullScreen_[index] = on;
        return true;
    }
    bool isFullScreen(int index) override { return index >= 0 && index <= 3 && fullScreen_[index]; }
    void setWindowSize(int index, int width, int height) override {
        if (index >= 0 && index <= 3) sizes_[index] = {width, height};
    }
    bool windowSize(int index, int& width, int& height) override {
        if (index < 0 || index > 3) return false;
        width = sizes_[index].first;
        height = sizes_[index].second;
        return true;
    }
    void setResizable(int, bool) override {}

    void readKeyboard(uint8_t (&state)[256]) override { std::copy(std::begin(keys_), std::end(keys_), state); }
    bool readCursor(int index, int32_t& x, int32_t& y, bool& inside) override {
        if (index < 0 || index > 3) return false;
        x = cursors_[index].x;
        y = cursors_[index].y;
        inside = cursors_[index].inside;
        return true;
    }
    bool readScreenCursor(int32_t& x, int32_t& y) override {
        x = cursors_[0].x;
        y = cursors_[0].y;
        return true;
    }
    // Sixteen slots; a slot holds a device once a test or an --input file has set it.
    int joystickCount() override { return static_cast<int>(joysticks_.size()); }
    bool readJoystick(int index, uint32_t& x, uint32_t& y, uint32_t& buttons) override {
        if (index < 0 || index >= static_cast<int>(joysticks_.size()) || !joysticks_[index].present) return false;
        x = joysticks_[index].x;
        y = joysticks_[index].y;
        buttons = joysticks_[index].buttons;
        return true;
    }
    bool isMinimized(int) override { return false; }
    VirtualInput* virtualInput() override { return this; }

    void setKey(uint8_t vk, bool down) override { keys_[vk] = down ? 0x80 : 0; }
    void setCursor(int window, int32_t x, int32_t y, bool inside) override {
        if (window >= 0 && window <= 3) cursors_[window] = {x, y, inside};
    }
    void setJoystick(int index, uint32_t x, uint32_t y, uint32_t buttons) override {
        if (index < 0 || index >= static_cast<int>(joysticks_.size())) return;
        joysticks_[index] = {x, y, buttons, true};
    }
    void showCursor(bool) override {}
    void destroyWindow(int) override {}
    void showWindow(int, bool) override {}
    void raiseWindow(int) override {}
    void setWindowTitle(int, std::string_view) override {}
    bool present(int index, const FrameView& frame) override {
        keepFrame(index, frame);
        return true;
    }
    bool presentArea(int index, const FrameView& frame, int x, int y, int width, int height) override {
        keepFrameArea(index, frame, x, y, width, height);
        return true;
    }
    bool pollEvent(PlatformEvent& event) override { return takePosted(event); }
    std::unique_ptr<AudioDevice> openAudio(AudioSource& source, std::string&) override {
        return std::make_unique<VirtualAudioDevice>(source);
    }
    MessageBoxResult messageBox(int, std::string_view caption, std::string_view text, MessageBoxButtons buttons,
                                MessageBoxIcon) override {
        std::string line = "message";
        if (!caption.empty()) line += " [" + std::string(caption) + "]";
        line += ": " + std::string(text) + "\n";
        writeStandardError(line);
        return buttons == MessageBoxButtons::YesNo ? MessageBoxResult::Yes : MessageBoxResult::Ok;
    }

    bool clipboardText(std::string& utf8) override {
        std::lock_guard lock(clipboardMutex_);
        if (!clipboard_) return false;
        utf8 = *clipboard_;
        return true;
    }
    bool setClipboardText(std::string_view utf8) override {
        std::lock_guard lock(clipboardMutex_);
        clipboard_ = std::string(utf8);
        return true;
    }
    // A headless run asks no desktop database: the answer would differ between machines.
    std::string associatedProgram(const std::string&) override { return {}; }

private:
    std::mutex clipboardMutex_;
    std::optional<std::string> clipboard_;  // empty at the start of a run
    // Virtual milliseconds slept since the start; ticks() are its low 32 bits. Tests that need
    // the 32-bit wrap move the clock there with sleep().
    std::atomic<uint64_t> elapsed_{0};
    LocalTime startDate_;
    std::array<std::pair<int, int>, 4> sizes_{};
    std::array<bool, 4> fullScreen_{};
    uint8_t keys_[256] = {};
    struct Cursor {
        int32_t x = 0, y = 0;
        bool inside = true;
    };
    std::array<Cursor, 4> cursors_{};
    struct Joystick {
        uint32_t x = 0x7FFF, y = 0x7FFF, buttons = 0;
        bool present = false;
    };
    std::array<Joystick, 16> joysticks_{};
};

}  // namespace

std::unique_ptr<Platform> CreateHeadlessPlatform(const LocalTime& startDate) {
    return std::make_unique<HeadlessPlatform>(startDate);
}

}  // namespace kr
