#pragma once
// The small pictures the picture-operation tests work on, in a layer's layout (stride w * 4,
// a spare row and 4 spare bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "graphics/effects/pixel_view.h"

namespace kr::effects::fixture {

struct Pic {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Pic(int w, int h) : w(w), h(h), px(static_cast<size_t>(w) * 4 * (h + 1) + 4, 0) {}
    uint8_t* at(int64_t x, int64_t y) { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
    const uint8_t* at(int64_t x, int64_t y) const { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
    PixelView view() { return {px.data(), w, h, static_cast<size_t>(w) * 4}; }
    ConstPixelView cview() const { return ConstPixelView(px.data(), w, h, static_cast<size_t>(w) * 4); }
    bool operator==(const Pic& o) const {
        return w == o.w && h == o.h &&
               std::equal(px.begin(), px.begin() + static_cast<ptrdiff_t>(w) * h * 4, o.px.begin());
    }
};

// Failures name a picture by its size: its bytes would only bury the message.
inline void PrintTo(const Pic& p, std::ostream* os) { *os << p.w << "x" << p.h << " picture"; }

inline Pic Noise(int w, int h, uint32_t seed) {
    Pic p(w, h);
    std::mt19937 g(seed);
    for (int i = 0; i < w * h * 4; ++i) p.px[i] = static_cast<uint8_t>(g());
    return p;
}

}  // namespace kr::effects::fixture
