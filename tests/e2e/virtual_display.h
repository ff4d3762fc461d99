#pragma once
// An X server of its own for a test: Xvfb on the first display number without a lock file,
// counting from one that depends on the process, so tests running side by side differ. Its
// screen can be read back: Xvfb keeps the frame buffer in a file (XWD format) that a test reads.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace kr::test {

class VirtualDisplay {
public:
    explicit VirtualDisplay(int width = 800, int height = 600) {
        namespace fs = std::filesystem;
        if (!fs::exists("/usr/bin/Xvfb")) return;
        // A display of this process is never reused by the next: its server may still be ending.
        // A server that finds its display taken by another test's ends at once: try the next.
        static int used = 0;
        int n = 60 + static_cast<int>(getpid() % 200) + 3 * used++;
        for (int attempt = 0; attempt < 8 && !ready_; ++attempt, n += 7) {
            while (n < 600 && (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
                               fs::exists("/tmp/.X11-unix/X" + std::to_string(n))))
                ++n;
            name_ = ":" + std::to_string(n);
            server_ = std::make_unique<BackgroundProcess>(
                "/usr/bin/Xvfb", std::vector<std::string>{name_, "-screen", "0",
                                                          std::to_string(width) + "x" + std::to_string(height) + "x24",
                                                          "-fbdir", frames_.path().string(), "-nolisten", "tcp"});
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            ready_ = server_->started() && WaitFor([&] { return fs::exists(socket) || !server_->running(); }, 10000) &&
                     !WaitFor([&] { return !server_->running(); }, 200) && fs::exists(frames_ / "Xvfb_screen0");
        }
    }
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    // The environment that puts the engine's window on this display.
    std::vector<std::string> env() const {
        return {"DISPLAY=" + name_, "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11",
                // The X libraries' own allocations are not ours to report.
                "ASAN_OPTIONS=detect_leaks=0"};
    }

    // The screen now, as 0xRRGGBB pixels (top row first). Empty when it cannot be read.
    struct Screen {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
    };
    Screen screen() const {
        Screen s;
        const std::string file = ReadFile(frames_ / "Xvfb_screen0");
        auto u32 = [&](size_t at) {
            return at + 4 <= file.size() ? (uint32_t(uint8_t(file[at])) << 24) | (uint32_t(uint8_t(file[at + 1])) << 16) |
                                               (uint32_t(uint8_t(file[at + 2])) << 8) | uint32_t(uint8_t(file[at + 3]))
                                         : 0u;
        };
        // XWD header: big-endian words; 4 width, 5 height, 11 bits per pixel, 12 bytes per line,
        // 19 colour map entries (12 bytes each) after the header.
        const uint32_t headerSize = u32(0), width = u32(16), height = u32(20), bpp = u32(44), bpl = u32(48),
                       colours = u32(76);
        const size_t start = size_t(headerSize) + size_t(colours) * 12;
        if (bpp != 32 || width == 0 || height == 0 || start + size_t(bpl) * height > file.size()) return s;
        s.width = static_cast<int>(width);
        s.height = static_cast<int>(height);
        s.pixels.resize(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const size_t p = start + size_t(y) * bpl + size_t(x) * 4;  // blue, green, red, unused
                s.pixels[size_t(y) * width + x] =
                    (uint32_t(uint8_t(file[p + 2])) << 16) | (uint32_t(uint8_t(file[p + 1])) << 8) | uint8_t(file[p]);
            }
        return s;
    }

private:
    TempDir frames_;
    std::string name_;
    std::unique_ptr<BackgroundProcess> server_;
    bool ready_ = false;
};

// openbox on the display, once it has claimed the screen (its supporting-window property is
// set); null when it is not installed or does not come up.
inline std::unique_ptr<BackgroundProcess> StartOpenbox(const VirtualDisplay& display) {
    if (!std::filesystem::exists("/usr/bin/openbox") || !std::filesystem::exists("/usr/bin/xprop")) return nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto wm = std::make_unique<BackgroundProcess>("/usr/bin/openbox", std::vector<std::string>{},
                                                      std::vector<std::string>{"DISPLAY=" + display.name()});
        const bool up = wm->started() && WaitFor([&] {
            return !wm->running() ||
                   RunProgram("/usr/bin/xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, {"DISPLAY=" + display.name()})
                           .out.find("window id") != std::string::npos;
        }, 15000) && wm->running();
        if (up) return wm;
    }
    return nullptr;
}

}  // namespace kr::test
