/*
 * Scales an RGBA image by nearest neighbour or bilinear filtering. prepare() builds per-axis
 * tables that map each destination column and row to a source index (-1 when outside the source).
 * The bilinear tables also hold a weight taken from the sharpen table. The tables are rebuilt only
 * when the eight prepare() arguments change. affected() turns a changed source rect into the
 * destination rect it touches. run() clips to the target, refuses tables built for another target
 * size, and hands the rows to runStripes through a Job context. Unmapped destination pixels are
 * written as zero.
 */
#include "graphics/scaling.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"
#include "graphics/blend_tables.h"
#include "graphics/graphics_state.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Returns true when the key is unchanged. Otherwise it stores the new key, so a repeated call with
// the same arguments skips the rebuild.
bool SameKey(int64_t (&key)[8], const int64_t (&next)[8]) {
    if (std::equal(std::begin(key), std::end(key), std::begin(next))) return true;
    std::copy(std::begin(next), std::end(next), std::begin(key));
    return false;
}

// The destination indices whose source index lies in [from, to]; empty (first > last) when
// none does. `index` is monotonic, -1 marks positions outside the source.
void IndexRange(const std::vector<int32_t>& index, int64_t from, int64_t to, int64_t& first, int64_t& last) {
    // first > last is the empty marker.
    first = 1;
    last = 0;
    // Scans the whole table. For index {-1, 0, 0, 1, 2} and [0, 1], the result is first 1, last 3.
    for (size_t i = 0; i < index.size(); ++i) {
        if (index[i] >= from && index[i] <= to) {
            if (first > last) first = static_cast<int64_t>(i);
            last = static_cast<int64_t>(i);
        }
    }
}

LayerRect ClipToTarget(const LayerRect& area, const ScaleTarget& target) {
    return area.intersect({0, 0, static_cast<int64_t>(target.width) - 1, static_cast<int64_t>(target.height) - 1});
}

}  // namespace

// --- Nearest neighbour -----------------------------------------------------------------------

struct NearestScaler::Job {
    const NearestScaler* scaler;
    ScaleImage source;
    ScaleTarget target;
    LayerRect area;
};

void NearestScaler::prepare(int32_t sourceWidth, int32_t sourceHeight, int64_t x0, int64_t y0, int64_t x1,
                            int64_t y1, int32_t width, int32_t height) {
    const int64_t key[8] = {sourceWidth, sourceHeight, x0, y0, x1, y1, width, height};
    if (SameKey(key_, key)) return;
    auto build = [](std::vector<int32_t>& table, int64_t sourceSize, int64_t from, int64_t to, int32_t size) {
        table.assign(static_cast<size_t>(std::max(size, 0)), -1);
        if (size < 1) return;
        // The step is in 16.16 fixed point. For source 0..99 and size 50, step = (100 << 16) / 50
        // = 2 << 16, so destination i reads source 2i.
        const int64_t step = ((to - from + 1) << 16) / size;
        for (int32_t i = 0; i < size; ++i) {
            int64_t s = from + ((i * step) >> 16);
            // Positions before or past the source get -1 and are later written as zero.
            table[static_cast<size_t>(i)] = s >= 0 && s < sourceSize ? static_cast<int32_t>(s) : -1;
        }
    };
    build(columns_, sourceWidth, x0, x1, width);
    build(rows_, sourceHeight, y0, y1, height);
}

LayerRect NearestScaler::affected(const LayerRect& area) const {
    LayerRect r;
    // A nearest destination pixel reads only its own source index, so no widening is needed.
    IndexRange(columns_, area.left, area.right, r.left, r.right);
    IndexRange(rows_, area.top, area.bottom, r.top, r.bottom);
    return r;
}

void NearestScaler::RunRows(const StripeJob& stripeJob, int, int rowBegin, int rowEnd) {
    const Job& job = *static_cast<const Job*>(stripeJob.context);
    const NearestScaler& s = *job.scaler;
    const int64_t left = job.area.left, right = job.area.right;
    const size_t bytes = static_cast<size_t>(right - left + 1) * 4;
    const size_t sourceStride = static_cast<size_t>(job.source.width) * 4;
    for (int r = rowBegin; r < rowEnd; ++r) {
        // `r` counts from the area's top; `j` is the target row.
        const int64_t j = job.area.top + r;
        uint8_t* out = job.target.pixels + static_cast<size_t>(j) * job.target.stride + static_cast<size_t>(left) * 4;
        const int32_t sy = s.rows_[static_cast<size_t>(j)];
        if (sy < 0) {
            std::memset(out, 0, bytes);
        } else if (r > rowBegin && s.rows_[static_cast<size_t>(j - 1)] == sy) {
            std::memcpy(out, out - job.target.stride, bytes);  // the row above came from the same source row
        } else {
            const uint8_t* in = job.source.pixels + static_cast<size_t>(sy) * sourceStride;
            for (int64_t i = left; i <= right; ++i, out += 4) {
                const int32_t sx = s.columns_[static_cast<size_t>(i)];
                if (sx < 0) {
                    std::memset(out, 0, 4);
                } else {
                    std::memcpy(out, in + static_cast<size_t>(sx) * 4, 4);
                }
            }
        }
    }
}

void NearestScaler::run(Engine& engine, const ScaleImage& source, const ScaleTarget& target, const LayerRect& area) {
    Job job{this, source, target, ClipToTarget(area, target)};
    // The tables must have been prepared for this target's size, since they are indexed by target
    // row and column.
    if (job.area.empty() || rows_.size() != static_cast<size_t>(target.height) ||
        columns_.size() != static_cast<size_t>(target.width))
        return;
    StripeJob stripes;
    stripes.kind = 11;
    stripes.rows = static_cast<int>(job.area.bottom - job.area.top + 1);
    stripes.run = RunRows;
    stripes.context = &job;
    // The pixel count is compared against the inline threshold in runStripes.
    runStripes(engine, stripes, (job.area.right - job.area.left + 1) * stripes.rows);
}

// --- Bilinear ------------------------------------------------------------------------------

struct BilinearScaler::Job {
    BilinearScaler* scaler;
    ScaleImage source;
    ScaleTarget target;
    LayerRect area;
    int64_t validLeft, validRight;  // columns of the area with a source position
    void (*bilinearRow)(uint8_t*, const uint8_t*, const int32_t*, const uint8_t*, int);
    void (*lerpRows)(uint8_t*, const uint8_t*, const uint8_t*, int, size_t);
};

void BilinearScaler::BuildAxis(Axis& axis, int32_t sourceSize, int64_t from, int64_t to, int32_t size,
                               const uint8_t* sharpen) {
    axis.index.assign(static_cast<size_t>(std::max(size, 0)), -1);
    axis.fraction.assign(static_cast<size_t>(std::max(size, 0)), 0);
    // The span is measured in hundredths of destination steps. A size of 1 uses 100 so the
    // division never hits zero.
    const int64_t span = 100 * static_cast<int64_t>(size > 1 ? size - 1 : 1);
    for (int32_t i = 0; i < size; ++i) {
        // pos is in 1/256 of a source pixel. For from 0, to 900 and size 7, span = 600.
        // Destination 1 then gets pos = 256 * 900 / 600 = 384: source 1 with sharpen[128].
        const int64_t pos = from * 256 / 100 + static_cast<int64_t>(i) * 256 * (to - from) / span;
        const int64_t whole = pos >> 8;
        // Destinations outside the source keep index -1 and fraction 0.
        if (whole < 0 || whole >= sourceSize) continue;
        axis.index[static_cast<size_t>(i)] = static_cast<int32_t>(whole);
        // The last source pixel has no neighbour: its weight would multiply nothing.
        axis.fraction[static_cast<size_t>(i)] = whole == sourceSize - 1 ? 0 : sharpen[pos & 255];
    }
}

void BilinearScaler::prepare(int32_t sourceWidth, int32_t sourceHeight, int64_t x0f, int64_t y0f, int64_t x1f,
                             int64_t y1f, int32_t width, int32_t height) {
    const int64_t key[8] = {sourceWidth, sourceHeight, x0f, y0f, x1f, y1f, width, height};
    if (SameKey(key_, key)) return;
    const uint8_t* sharpen = GetBlendTables().sharpen;
    BuildAxis(x_, sourceWidth, x0f, x1f, width, sharpen);
    BuildAxis(y_, sourceHeight, y0f, y1f, height, sharpen);
    // Each stripe's two scratch rows are resized only when the key changes.
    for (auto& stripe : scratch_)
        for (auto& row : stripe) row.assign(static_cast<size_t>(std::max(width, 0)) * 4 + 16, 0);
}

LayerRect BilinearScaler::affected(const LayerRect& area) const {
    // A destination pixel reads source pixels k and k + 1 in each direction.
    LayerRect r;
    // A destination with source index k also reads k + 1. A change at source column c therefore
    // affects destinations indexed c - 1 or c.
    IndexRange(x_.index, area.left - 1, area.right, r.left, r.right);
    IndexRange(y_.index, area.top - 1, area.bottom, r.top, r.bottom);
    return r;
}

void BilinearScaler::RunRows(const StripeJob& stripeJob, int stripe, int rowBegin, int rowEnd) {
    const Job& job = *static_cast<const Job*>(stripeJob.context);
    BilinearScaler& s = *job.scaler;
    const int64_t left = job.area.left;
    const size_t bytes = static_cast<size_t>(job.area.right - left + 1) * 4;
    const size_t sourceStride = static_cast<size_t>(job.source.width) * 4;
    // The stripe number selects scratch rows that no other worker touches.
    std::vector<uint8_t>* rows = s.scratch_[stripe];
    // Both tags start at -1, so the first two lookups fill both slots.
    int64_t tags[2] = {-1, -1};  // source row held by each scratch row

    // The horizontally scaled source row y, computed at most once per stripe.
    auto scaled = [&](int64_t y) -> const uint8_t* {
        if (tags[0] == y) return rows[0].data();
        if (tags[1] == y) return rows[1].data();
        // With both tags at -1, slot 1 is filled first.
        int slot = tags[0] < tags[1] ? 0 : 1;  // rows only move down: drop the upper one
        tags[slot] = y;
        uint8_t* out = rows[slot].data();
        // Only mapped columns are computed. The rest keep the zeros written by run().
        if (job.validLeft <= job.validRight) {
            job.bilinearRow(out + job.validLeft * 4, job.source.pixels + static_cast<size_t>(y) * sourceStride,
                            s.x_.index.data() + job.validLeft, s.x_.fraction.data() + job.validLeft,
                            static_cast<int>(job.validRight - job.validLeft + 1));
        }
        return out;
    };

    for (int r = rowBegin; r < rowEnd; ++r) {
        const int64_t j = job.area.top + r;
        uint8_t* out = job.target.pixels + static_cast<size_t>(j) * job.target.stride + static_cast<size_t>(left) * 4;
        const int32_t sy = s.y_.index[static_cast<size_t>(j)];
        if (sy < 0) {
            std::memset(out, 0, bytes);
            continue;
        }
        const int fy = s.y_.fraction[static_cast<size_t>(j)];
        const uint8_t* top = scaled(sy) + left * 4;
        // A zero fraction copies the top row alone. This includes the last source row, whose
        // fraction BuildAxis forces to 0.
        if (fy == 0) {
            std::memcpy(out, top, bytes);
        } else {
            // Row sy + 1 exists here, because only a row that is not the last can have a nonzero
            // fraction.
            const uint8_t* bottom = scaled(sy + 1) + left * 4;
            job.lerpRows(out, top, bottom, fy, bytes);
        }
    }
}

void BilinearScaler::run(Engine& engine, const ScaleImage& source, const ScaleTarget& target, const LayerRect& area) {
    // validLeft 0 and validRight -1 mark no mapped column yet.
    Job job{this, source, target, ClipToTarget(area, target), 0, -1, nullptr, nullptr};
    if (job.area.empty() || y_.index.size() != static_cast<size_t>(target.height) ||
        x_.index.size() != static_cast<size_t>(target.width))
        return;
    job.bilinearRow = engine.graphics.routines->bilinearRow;
    job.lerpRows = engine.graphics.routines->lerpRows;
    // Columns without a source position stay zero in the scratch rows, and so in the result.
    for (int64_t i = job.area.left; i <= job.area.right; ++i) {
        if (x_.index[static_cast<size_t>(i)] < 0) continue;
        if (job.validLeft > job.validRight) job.validLeft = i;
        job.validRight = i;
    }
    // The scratch is zeroed on every run because it is reused across calls and unmapped columns
    // must read as zero.
    for (auto& stripe : scratch_)
        for (auto& row : stripe) std::fill(row.begin(), row.end(), 0);
    StripeJob stripes;
    stripes.kind = 21;
    stripes.rows = static_cast<int>(job.area.bottom - job.area.top + 1);
    stripes.run = RunRows;
    stripes.context = &job;
    runStripes(engine, stripes, (job.area.right - job.area.left + 1) * stripes.rows);
}

void scaleNearest(Engine& engine, const ScaleTarget& target, const ScaleImage& source, int64_t x0, int64_t y0,
                  int64_t x1, int64_t y1) {
    // Builds the tables on every call and scales the whole target.
    NearestScaler scaler;
    scaler.prepare(source.width, source.height, x0, y0, x1, y1, target.width, target.height);
    scaler.run(engine, source, target, {0, 0, static_cast<int64_t>(target.width) - 1, static_cast<int64_t>(target.height) - 1});
}

void scaleBilinear(Engine& engine, const ScaleTarget& target, const ScaleImage& source, int64_t x0f, int64_t y0f,
                   int64_t x1f, int64_t y1f) {
    BilinearScaler scaler;
    // x0f to y1f are in hundredths of a source pixel, as prepare() expects.
    scaler.prepare(source.width, source.height, x0f, y0f, x1f, y1f, target.width, target.height);
    scaler.run(engine, source, target, {0, 0, static_cast<int64_t>(target.width) - 1, static_cast<int64_t>(target.height) - 1});
}

}  // namespace kr
