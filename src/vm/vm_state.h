#pragma once
#include <array>
#include <cstdint>

namespace kr {

// State of the script machine.
struct VmState {
    bool booted = false;
    std::array<uint8_t, 64> errorSwitches{};  // all set to 1 at start-up
};

}  // namespace kr
