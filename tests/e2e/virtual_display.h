#pragma once
// A virtual X server for tests that open real windows.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace kr::test {

// An X server of its own for a test: Xvfb on the first display number without a lock file,
// counting from one that depends on the process, so tests running side by side differ.
class VirtualDisplay {
public:
    VirtualDisplay() {
        if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
        int n = 60 + static_cast<int>(getpid() % 200);
        while (n < 600 && std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) ++n;
        name_ = ":" + std::to_string(n);
        server_ = std::make_unique<BackgroundProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{name_, "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        ready_ = server_->started() && WaitFor([&] { return std::filesystem::exists(socket); }, 10000);
    }
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }
    // The environment that puts the engine's window on this display.
    std::vector<std::string> env() const {
        return {"DISPLAY=" + name_, "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER=x11",
                // The X libraries' own allocations are not ours to report.
                "ASAN_OPTIONS=detect_leaks=0"};
    }

private:
    std::string name_;
    std::unique_ptr<BackgroundProcess> server_;
    bool ready_ = false;
};

}  // namespace kr::test
