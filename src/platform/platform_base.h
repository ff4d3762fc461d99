/*
 * Gives both backends one shared implementation of event posting and frame capture, on top of the
 * POSIX host services. postEvent queues events under eventMutex_, and derived backends drain them
 * oldest first with takePosted. The backends hand presented frames to keepFrame or keepFrameArea,
 * which copy them under frameMutex_ into one of four slots. captureWindow hands back a copy of a
 * slot.
 */
#pragma once
// What both backends share: the POSIX host services, the posted-event queue and the kept
// copies of presented frames.
#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "platform/posix_host.h"

namespace kr {

class PlatformBase : public Platform, public PosixHost {
public:
    void postEvent(const PlatformEvent& event) override {
        std::lock_guard lock(eventMutex_);
        posted_.push_back(event);
    }
    void setKeepFrames(bool keep) override { keepFrames_ = keep; }
    [[nodiscard]] bool captureWindow(int index, std::vector<uint8_t>& pixels, int& width, int& height) override {
        // Only slots 0 to 3 exist. It returns false for a slot that has never kept a frame, and
        // then leaves the outputs untouched.
        if (index < 0 || index > 3) return false;
        std::lock_guard lock(frameMutex_);
        const Kept& k = kept_[index];
        if (k.pixels.empty()) return false;
        pixels = k.pixels;
        width = k.width;
        height = k.height;
        return true;
    }

protected:
    // This pops from the front under the same mutex as postEvent, so events come out in the order
    // they were posted.
    [[nodiscard]] bool takePosted(PlatformEvent& event) {
        std::lock_guard lock(eventMutex_);
        if (posted_.empty()) return false;
        event = posted_.front();
        posted_.pop_front();
        return true;
    }
    void keepFrame(int index, const FrameView& frame) {
        if (index < 0 || index > 3 || !frame.pixels) return;
        std::lock_guard lock(frameMutex_);
        Kept& k = kept_[index];
        k.width = frame.width;
        k.height = frame.height;
        // Rows are copied one by one to drop the stride padding. With width 100 and stride 512,
        // 400 of each row's 512 bytes are kept, in a buffer of 400 × height bytes.
        size_t row = static_cast<size_t>(frame.width) * 4;
        k.pixels.resize(row * static_cast<size_t>(frame.height));
        for (int y = 0; y < frame.height; ++y)
            std::copy_n(frame.pixels + static_cast<size_t>(y) * frame.stride, row, k.pixels.data() + row * y);
    }
    // Updates only the area (x, y, width, height) of the kept copy when one of the frame's size
    // exists; otherwise keeps the whole frame.
    void keepFrameArea(int index, const FrameView& frame, int x, int y, int width, int height) {
        if (index < 0 || index > 3 || !frame.pixels) return;
        {
            std::lock_guard lock(frameMutex_);
            Kept& k = kept_[index];
            bool inside = x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= frame.width &&
                          y + height <= frame.height;
            // A partial update needs an existing kept copy of the same size. A resize, or an area
            // that reaches past the frame, re-copies the whole frame instead.
            if (inside && k.width == frame.width && k.height == frame.height && !k.pixels.empty()) {
                size_t row = static_cast<size_t>(frame.width) * 4;
                for (int r = y; r < y + height; ++r)
                    std::copy_n(frame.pixels + static_cast<size_t>(r) * frame.stride + static_cast<size_t>(x) * 4,
                                static_cast<size_t>(width) * 4, k.pixels.data() + row * r + static_cast<size_t>(x) * 4);
                return;
            }
        }
        keepFrame(index, frame);
    }
    bool keepFrames_ = false;

private:
    struct Kept {
        std::vector<uint8_t> pixels;
        int width = 0, height = 0;
    };
    std::mutex eventMutex_;
    std::deque<PlatformEvent> posted_;
    std::mutex frameMutex_;
    std::array<Kept, 4> kept_;
};

}  // namespace kr
