#pragma once
// Limits that several subsystems share; a limit of one subsystem stays with it.
#include <cstdint>

namespace kr {

// The widest and tallest pixel buffer: pictures, layers and window 0's screen.
constexpr int32_t kMaxPictureSide = 8192;

}  // namespace kr
