#pragma once
// The range checks an integer argument may carry (numbers 0 to 28): one row each with its
// name, its bounds and the errors it reports. Command rows name their checks; the argument
// binder and krcom's check of constant arguments read the bounds from here.
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace kr::lang {

enum class RangeKind : uint8_t {
    None,          // no check
    AtLeast,       // value >= min (all 64 bits); below: `errorBelow` with the minimum
    Within,        // min..max on the low 32 bits; outside: `error` with both bounds
    Color,         // as Within; its errors show no bounds
    ScreenX,       // 0..width of window 0 - 1, as Within (bounds known only at run time)
    ScreenY,       // 0..height of window 0 - 1, as Within
    WindowNumber,  // min..max (all 64 bits); below: `errorBelow`, above: `error` with the maximum
};

struct RangeCheckRow {
    uint8_t number;
    std::string_view name;
    RangeKind kind;
    int64_t min;
    int64_t max;
    int error;       // a value above the range (or outside it, for Within and Color)
    int errorBelow;  // a value below the range
};

inline constexpr int64_t kNoUpperBound = std::numeric_limits<int64_t>::max();

// clang-format off
inline constexpr RangeCheckRow kRangeChecks[] = {
    {0,  "none",          RangeKind::None,         0,   0,             0,      0},
    {1,  ">=0",           RangeKind::AtLeast,      0,   kNoUpperBound, 0,      101010},
    {2,  ">=1",           RangeKind::AtLeast,      1,   kNoUpperBound, 0,      101010},
    {3,  "0..1",          RangeKind::Within,       0,   1,             101000, 101000},
    {4,  "0..2",          RangeKind::Within,       0,   2,             101000, 101000},
    {5,  "0..3",          RangeKind::Within,       0,   3,             101000, 101000},
    {6,  "1..3",          RangeKind::Within,       1,   3,             101000, 101000},
    {7,  "0..4",          RangeKind::Within,       0,   4,             101000, 101000},
    {8,  "0..8",          RangeKind::Within,       0,   8,             101000, 101000},
    {9,  "1..8",          RangeKind::Within,       1,   8,             101000, 101000},
    {10, "0..15",         RangeKind::Within,       0,   15,            101000, 101000},
    {11, "0..18",         RangeKind::Within,       0,   18,            101000, 101000},
    {12, "0..256",        RangeKind::Within,       0,   256,           101000, 101000},
    {13, "1..256",        RangeKind::Within,       1,   256,           101000, 101000},
    {14, "0..512",        RangeKind::Within,       0,   512,           101000, 101000},
    {15, "0..1024",       RangeKind::Within,       0,   1024,          101000, 101000},
    {16, "1..1024",       RangeKind::Within,       1,   1024,          101000, 101000},
    {17, "128..1024",     RangeKind::Within,       128, 1024,          101000, 101000},
    {18, "0..2048",       RangeKind::Within,       0,   2048,          101000, 101000},
    {19, "1..2048",       RangeKind::Within,       1,   2048,          101000, 101000},
    {20, "0..8192",       RangeKind::Within,       0,   8192,          101000, 101000},
    {21, "1..8192",       RangeKind::Within,       1,   8192,          101000, 101000},
    {22, "16..8192",      RangeKind::Within,       16,  8192,          101000, 101000},
    {23, "128..8192",     RangeKind::Within,       128, 8192,          101000, 101000},
    {24, "color or -1",   RangeKind::Color,        -1,  0xFFFFFF,      101020, 101020},
    {25, "color",         RangeKind::Color,        0,   0xFFFFFF,      101030, 101030},
    {26, "screen x",      RangeKind::ScreenX,      0,   0,             101000, 101000},
    {27, "screen y",      RangeKind::ScreenY,      0,   0,             101000, 101000},
    {28, "window number", RangeKind::WindowNumber, 0,   3,             101210, 101220},
};
// clang-format on

inline constexpr uint8_t kLastRangeCheck = 28;

constexpr bool RangeCheckTableConsistent() {
    if (std::size(kRangeChecks) != kLastRangeCheck + 1u) return false;
    for (size_t k = 0; k < std::size(kRangeChecks); ++k) {
        const RangeCheckRow& r = kRangeChecks[k];
        if (r.number != k || r.name.empty() || r.min > r.max) return false;  // in number order
        for (size_t j = 0; j < k; ++j)
            if (kRangeChecks[j].name == r.name) return false;
    }
    return true;
}
static_assert(RangeCheckTableConsistent(), "range checks out of order, unnamed or with empty bounds");

// The row of check `number`; the row of check 0 (none) for a number beyond the table.
constexpr const RangeCheckRow& RangeCheckOf(uint8_t number) {
    return number <= kLastRangeCheck ? kRangeChecks[number] : kRangeChecks[0];
}

// Bounds known before the game runs: false for no check and for the screen checks.
constexpr bool StaticBounds(const RangeCheckRow& r, int64_t& min, int64_t& max) {
    if (r.kind == RangeKind::None || r.kind == RangeKind::ScreenX || r.kind == RangeKind::ScreenY) return false;
    min = r.min;
    max = r.max;
    return true;
}

void UnknownRangeCheckName();  // not constexpr: a lookup that calls it does not compile

// The number of the check named `name`, at compile time.
consteval uint8_t RangeCheckNumber(std::string_view name) {
    for (const RangeCheckRow& r : kRangeChecks)
        if (r.name == name) return r.number;
    UnknownRangeCheckName();
    return 0;
}

}  // namespace kr::lang
