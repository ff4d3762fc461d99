/*
 * Hands each window's composed root pixels (windows 0 to 3) to the platform. A WindowPresenter per
 * window remembers whether something was shown, whether black was painted, whether a whole present
 * was requested, and the last frame size. From these it decides between a whole frame and only the
 * root's changed rectangle. Window 0's root is scaled into the window's screen buffer when their
 * sizes differ. The nearest or bilinear scaler used for this is kept in the presenter and reused.
 * When the root is missing, invisible or has no pixels, PaintBlack shows a black frame instead.
 */
#include "graphics/presentation.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "graphics/compositor.h"
#include "graphics/graphics_state.h"
#include "graphics/layer.h"
#include "graphics/scaling.h"
#include "core/forbidden.h"

namespace kr {

namespace {

bool Present(Engine& engine, int window, const FrameView& frame, const LayerRect& area) {
    // Rects are inclusive, so the width is right - left + 1.
    engine.graphics.stats.pixelsPresented +=
        static_cast<uint64_t>((area.right - area.left + 1) * (area.bottom - area.top + 1));
    return engine.platform.presentArea(window, frame, static_cast<int>(area.left), static_cast<int>(area.top),
                                       static_cast<int>(area.right - area.left + 1),
                                       static_cast<int>(area.bottom - area.top + 1));
}

// Clearing showedSomething makes the next presentSoftware() with a root present the whole frame.
int PaintBlack(Engine& engine, int window, WindowPresenter& p) {
    p.showedSomething = false;
    p.presentWhole = false;
    p.paintedBlack = true;
    WindowState& ws = engine.windows;
    // For window 0 with a buffer, the buffer itself is zeroed and presented, and its size is
    // recorded as the last size.
    if (window == 0 && !ws.screenBuffer.empty() && ws.screenWidth > 0 && ws.screenHeight > 0) {
        std::fill(ws.screenBuffer.begin(), ws.screenBuffer.end(), 0);
        FrameView frame{ws.screenBuffer.data(), ws.screenWidth, ws.screenHeight, ws.screenWidth * 4};
        p.lastWidth = ws.screenWidth;
        p.lastHeight = ws.screenHeight;
        return engine.platform.present(window, frame) ? 0 : -1;
    }
    // Otherwise a temporary black frame of the last presented size is allocated, at least 1 by 1.
    int width = std::max(p.lastWidth, 1), height = std::max(p.lastHeight, 1);
    std::vector<uint8_t> black(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    return engine.platform.present(window, FrameView{black.data(), width, height, width * 4}) ? 0 : -1;
}

}  // namespace

int renderWindowRoot(Engine& engine, int window) {
    if (window < 0 || window > 3 || !engine.windows.records[window].created) return 0;
    TreeItem* item = engine.windows.records[window].rootLayer;
    const Layer* root = LayerOf(item);
    // An unchanged root is not recomposed.
    if (!root || !root->visible || !root->changed) return 0;
    return composeGroup(engine, item, false);
}

int presentSoftware(Engine& engine, int window) {
    if (window < 0 || window > 3) return 0;
    const WindowRecord& record = engine.windows.records[window];
    WindowPresenter& p = engine.graphics.presenters[window];
    if (!record.created) return 0;
    Layer* root = LayerOf(record.rootLayer);
    if (!root || !root->visible || !root->pixels) {
        // Black is painted only once: PaintBlack clears both flags, so later calls without a root
        // return 0.
        return p.showedSomething || p.presentWhole ? PaintBlack(engine, window, p) : 0;
    }

    WindowState& ws = engine.windows;
    // Only window 0 with a screen buffer is ever scaled.
    const bool scaled = window == 0 && !ws.screenBuffer.empty() &&
                        (root->width != ws.screenWidth || root->height != ws.screenHeight);
    const int32_t frameWidth = scaled ? ws.screenWidth : root->width;
    const int32_t frameHeight = scaled ? ws.screenHeight : root->height;
    // A whole present is needed when one was requested, when nothing (or black) was last shown, or
    // when the frame size changed.
    const bool whole = p.presentWhole || !p.showedSomething || p.lastWidth != frameWidth || p.lastHeight != frameHeight;
    // The request is consumed here. A whole present never returns before the frame is handed over.
    p.presentWhole = false;
    LayerRect area = root->whole();
    if (!whole) {
        // A partial present needs a changed root with a non-empty present rect, clipped to the
        // root's bounds.
        if (!root->changed || root->presentRect.empty()) return 0;
        area = root->presentRect.intersect(root->whole());
        if (area.empty()) return 0;
    }
    p.showedSomething = true;
    p.paintedBlack = false;
    p.lastWidth = frameWidth;
    p.lastHeight = frameHeight;

    if (!scaled) {
        FrameView frame{root->pixels.data(), root->width, root->height, root->width * 4};
        return Present(engine, window, frame, area) ? 0 : -1;
    }
    ScaleImage source{root->pixels.data(), root->width, root->height};
    ScaleTarget target{ws.screenBuffer.data(), ws.screenWidth, ws.screenHeight, static_cast<size_t>(ws.screenWidth) * 4};
    const LayerRect full{0, 0, static_cast<int64_t>(frameWidth) - 1, static_cast<int64_t>(frameHeight) - 1};
    LayerRect out;
    if (engine.graphics.settings.bilinear) {
        if (!p.bilinear) p.bilinear = std::make_unique<BilinearScaler>();
        // The bilinear scaler takes source coordinates in hundredths of a pixel. For a 640-wide
        // root the span is 0 to 63900.
        p.bilinear->prepare(root->width, root->height, 0, 0, (static_cast<int64_t>(root->width) - 1) * 100,
                            (static_cast<int64_t>(root->height) - 1) * 100, frameWidth, frameHeight);
        // For a partial present, the changed source rect is turned into the destination rect it
        // influences, so only that part is rescaled.
        out = whole ? full : p.bilinear->affected(area);
        p.bilinear->run(engine, source, target, out);
    } else {
        if (!p.nearest) p.nearest = std::make_unique<NearestScaler>();
        p.nearest->prepare(root->width, root->height, 0, 0, root->width - 1, root->height - 1, frameWidth,
                           frameHeight);
        out = whole ? full : p.nearest->affected(area);
        p.nearest->run(engine, source, target, out);
    }
    // The scaled rect is clipped to the frame before presenting.
    out = out.intersect(full);
    if (out.empty()) return 0;
    FrameView frame{ws.screenBuffer.data(), frameWidth, frameHeight, frameWidth * 4};
    return Present(engine, window, frame, out) ? 0 : -1;
}

bool PresentedFrameSize(Engine& engine, int window, int32_t& width, int32_t& height) {
    // Repeats the choices of presentSoftware() and PaintBlack without presenting anything.
    if (window < 0 || window > 3 || !engine.windows.records[window].created) return false;
    const WindowPresenter& p = engine.graphics.presenters[window];
    const WindowState& ws = engine.windows;
    const Layer* root = LayerOf(engine.windows.records[window].rootLayer);
    const bool buffer = window == 0 && !ws.screenBuffer.empty() && ws.screenWidth > 0 && ws.screenHeight > 0;
    if (root && root->visible && root->pixels) {
        const bool scaled = buffer && (root->width != ws.screenWidth || root->height != ws.screenHeight);
        width = scaled ? ws.screenWidth : root->width;
        height = scaled ? ws.screenHeight : root->height;
    } else if (buffer) {
        width = ws.screenWidth;
        height = ws.screenHeight;
    } else {
        width = std::max(p.lastWidth, 1);
        height = std::max(p.lastHeight, 1);
    }
    return true;
}

void RequestWholePresent(Engine& engine, int window) {
    // The flag is read and cleared by the next presentSoftware().
    if (window >= 0 && window <= 3) engine.graphics.presenters[window].presentWhole = true;
}

}  // namespace kr
