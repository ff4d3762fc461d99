// Rasterising characters with FreeType onto the 1-bit glyph canvas, measuring them and
// drawing them into layers.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "engine/engine.h"
#include "graphics/layer.h"
#include "core/sjis.h"
#include "platform/system.h"
#include "text/glyph.h"
#include "text/text_state.h"
#include "core/forbidden.h"

namespace kr {

// FreeType and the faces loaded so far (by face-list index), with their font files' bytes.
class FontEngine {
public:
    // ok_ records whether FreeType started; when it did not, face() returns null for every index
    // and the destructor skips FT_Done_FreeType.
    FontEngine() { ok_ = FT_Init_FreeType(&library_) == 0; }
    ~FontEngine() {
        // Every face is closed before the library that owns it is released. The byte buffers in
        // faces_ are destroyed after this body runs, so each buffer outlives the face that reads
        // from it.
        for (auto& [index, face] : faces_)
            if (face.face) FT_Done_Face(face.face);
        if (ok_) FT_Done_FreeType(library_);
    }
    FontEngine(const FontEngine&) = delete;
    FontEngine& operator=(const FontEngine&) = delete;

    // The face of list entry `index`, loaded at first use; null when it cannot be loaded.
    FT_Face face(Engine& engine, int index) {
        // A cached entry is returned even when its face is null, so an index that failed to load
        // once is not tried again.
        auto found = faces_.find(index);
        if (found != faces_.end()) return found->second.face;
        // The entry is created before the checks below, so any early return leaves it in the map
        // with a null face.
        Loaded& loaded = faces_[index];
        const std::vector<FaceEntry>& list = engine.text.faces;
        if (!ok_ || index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
        const FaceEntry& entry = list[static_cast<size_t>(index)];
        // Aliases and faces from one file share its bytes.
        for (auto& [other, l] : faces_)
            if (l.face && list[static_cast<size_t>(other)].file == entry.file) loaded.bytes = l.bytes;
        // The file is read only when no loaded face already shares its bytes.
        if (!loaded.bytes) {
            loaded.bytes = std::make_shared<std::vector<uint8_t>>();
            if (!engine.platform.readFile(entry.file, *loaded.bytes)) return nullptr;
        }
        FT_Face face = nullptr;
        // FreeType reads the face from this buffer for as long as the face lives, which is why the
        // bytes are kept beside it in a shared pointer. entry.fileIndex picks the face inside a
        // file that holds several.
        if (FT_New_Memory_Face(library_, loaded.bytes->data(), static_cast<FT_Long>(loaded.bytes->size()),
                               entry.fileIndex, &face) != 0)
            return nullptr;
        loaded.face = face;
        return face;
    }

private:
    struct Loaded {
        FT_Face face = nullptr;
        std::shared_ptr<std::vector<uint8_t>> bytes;
    };
    FT_Library library_ = nullptr;
    bool ok_ = false;
    std::map<int, Loaded> faces_;
};

// The deleter is defined here, where FontEngine is a complete type, so the delete runs the
// destructor that closes the faces and the library.
void FontEngineDeleter::operator()(FontEngine* engine) const { delete engine; }

// ---- Glyph cache ------------------------------------------------------------------------

const GlyphImage* GlyphCache::find(uint64_t key) {
    // A hit moves its node to the front of order_, marking it most recently used. splice relinks
    // the node without moving it, so the iterator kept in map_ and the returned pointer stay
    // valid.
    auto found = map_.find(key);
    if (found == map_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->second;
}

const GlyphImage& GlyphCache::insert(uint64_t key, GlyphImage&& image) {
    // Each entry is charged its bit bytes plus the node's fixed size. Eviction below subtracts the
    // same amount, so bytes_ stays the sum over order_.
    const size_t size = image.bits.size() + sizeof(Entry);
    // The least recently used entries leave from the back until the new one fits. An image larger
    // than the whole budget empties the cache and is still inserted.
    while (!order_.empty() && bytes_ + size > budget_) {
        bytes_ -= order_.back().second.bits.size() + sizeof(Entry);
        map_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(key, std::move(image));
    map_[key] = order_.begin();
    bytes_ += size;
    // The reference stays valid until a later insert evicts this entry or clear runs.
    return order_.front().second;
}

void GlyphCache::clear() {
    map_.clear();
    order_.clear();
    bytes_ = 0;
}

namespace {

// The character's code for the cache: its one or two Shift-JIS bytes.
uint32_t CharacterCode(std::string_view ch) {
    // The bytes are packed big-endian. For example, lead 0x82 and trail 0xA0 give 0x82A0, and a
    // one-byte character gives its own byte value.
    uint32_t code = 0;
    for (char c : ch) code = code << 8 | static_cast<uint8_t>(c);
    return code;
}

// The Unicode code point of a Shift-JIS character; 0 when it has none.
uint32_t CodePoint(std::string_view ch) {
    // The converted UTF-8 is decoded by hand. For lead 0xE3, extra is 2 and the mask 0x0F gives 3.
    // The continuation bytes 0x81 and 0x82 then give 3 << 12 | 1 << 6 | 2 = 0x3042. A sequence cut
    // short returns 0, which the caller treats as a control character.
    const std::string utf8 = Cp932ToUtf8(ch);
    if (utf8.empty()) return 0;
    const auto* u = reinterpret_cast<const uint8_t*>(utf8.data());
    if (u[0] < 0x80) return u[0];
    const int extra = u[0] >= 0xF0 ? 3 : u[0] >= 0xE0 ? 2 : 1;
    if (utf8.size() < static_cast<size_t>(extra) + 1) return 0;
    uint32_t cp = u[0] & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = cp << 6 | (u[k] & 0x3F);
    return cp;
}

// Ascent and descent in font units, as the Windows text call places glyphs: the OS/2 table's
// Windows metrics when the font has them, else the horizontal header's.
void CellMetrics(FT_Face face, int64_t& ascent, int64_t& descent) {
    // FreeType reports an absent OS/2 table as null or with version 0xFFFF. It gives descender as
    // a negative value, which is why it is negated here.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    ascent = face->ascender;
    descent = -face->descender;
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        ascent = os2->usWinAscent;
        descent = os2->usWinDescent;
    }
    // Falling back to the em size keeps the scale in Rasterise finite when both metrics are zero.
    if (ascent + descent <= 0) {
        ascent = face->units_per_EM;
        descent = 0;
    }
}

// Clears the canvas bits under the ink of an FreeType 1-bit bitmap whose top-left pixel lands
// at (left, top); whole bytes at a time where they fit, bit by bit at the canvas edges.
void Blit(const FT_Bitmap& bitmap, int32_t left, int32_t top, GlyphImage& image) {
    const size_t stride = static_cast<size_t>(image.side) / 8;
    const unsigned sourceBytes = (bitmap.width + 7) / 8;
    for (unsigned r = 0; r < bitmap.rows; ++r) {
        const int64_t y = top + static_cast<int64_t>(r);
        if (y < 0 || y >= image.side) continue;
        const uint8_t* src = bitmap.buffer + static_cast<ptrdiff_t>(r) * bitmap.pitch;
        uint8_t* dst = image.bits.data() + static_cast<size_t>(y) * stride;
        for (unsigned c = 0; c < sourceBytes; ++c) {
            uint8_t ink = src[c];
            // The bits past the bitmap's width in its last byte are masked off. For example, width
            // 13 leaves 5 bits in byte 1, and 0xFF00 >> 5 truncates to the mask 0xF8.
            if (c == sourceBytes - 1 && bitmap.width % 8) ink &= static_cast<uint8_t>(0xFF00 >> (bitmap.width % 8));
            if (!ink) continue;
            const int64_t x = left + 8 * static_cast<int64_t>(c);
            // The byte straddles two canvas bytes when x is not a multiple of 8. For example, ink
            // 0xF0 at shift 6 clears 0x03 in byte x >> 3 and, from 0xF000 >> 6, 0xC0 in the next
            // byte. The bound x + 15 < side keeps that second byte inside the row.
            if (x >= 0 && x + 15 < image.side) {
                const int shift = static_cast<int>(x & 7);
                dst[x >> 3] &= static_cast<uint8_t>(~(ink >> shift));
                dst[(x >> 3) + 1] &= static_cast<uint8_t>(~((ink << 8) >> shift));
                continue;
            }
            // Near the canvas edges, each set bit is clipped on its own, so ink outside 0..side-1
            // is dropped.
            for (int b = 0; b < 8; ++b) {
                const int64_t px = x + b;
                if ((ink & (0x80 >> b)) && px >= 0 && px < image.side)
                    dst[px >> 3] &= static_cast<uint8_t>(~(0x80 >> (px & 7)));
            }
        }
    }
}

// The rightmost column and the top row holding ink (cleared bits).
void FindInk(GlyphImage& image) {
    const size_t stride = static_cast<size_t>(image.side) / 8;
    for (int32_t y = 0; y < image.side; ++y) {
        const uint8_t* row = image.bits.data() + static_cast<size_t>(y) * stride;
        // Scanning bytes from the right, the first byte with ink holds the row's rightmost ink
        // pixel. Bit 7 is the leftmost pixel, so the lowest set bit is the rightmost. For example,
        // k = 3 with ink 0x10 has ctz 4, giving column 31 - 4 = 27.
        for (size_t k = stride; k-- > 0;) {
            const unsigned ink = ~row[k] & 0xFFu;
            if (!ink) continue;
            if (image.topInkRow < 0) image.topInkRow = y;
            image.maxInkColumn = std::max(image.maxInkColumn, static_cast<int32_t>(8 * k + 7 - __builtin_ctz(ink)));
            break;
        }
    }
}

// Rasterises `ch` into a new canvas image; false when the face cannot be used.
bool Rasterise(Engine& engine, int faceIndex, int32_t pixelHeight, bool bold, std::string_view ch,
               GlyphImage& image) {
    // The canvas starts blank. Only a missing face or a failed size request returns false. A
    // control character, a zero height, or a glyph that fails to load or render returns true with
    // the canvas left blank, so it is cached and measured as having no ink.
    std::fill(image.bits.begin(), image.bits.end(), 0xFF);
    FontEngine& fonts = *engine.text.fonts;
    const FaceEntry& entry = engine.text.faces[static_cast<size_t>(faceIndex)];
    const bool boldFace = bold && entry.boldFace >= 0;
    FT_Face face = fonts.face(engine, boldFace ? entry.boldFace : faceIndex);
    if (!face) return false;
    const uint32_t cp = CodePoint(ch);
    if (cp < 0x20 || pixelHeight <= 0) return true;  // control characters draw nothing
    int64_t ascent = 0, descent = 0;
    CellMetrics(face, ascent, descent);
    // The em size that makes ascent + descent the requested pixel height.
    const double scale = static_cast<double>(pixelHeight) / static_cast<double>(ascent + descent);
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    request.height = static_cast<FT_Long>(std::lround(face->units_per_EM * scale * 64.0));
    if (FT_Request_Size(face, &request) != 0) return false;
    if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) return true;
    FT_GlyphSlot slot = face->glyph;
    // Synthetic emboldening is used only when the entry names no separate bold face. Its strength
    // is the scaled em size in 26.6 units divided by 24.
    if (bold && !boldFace && slot->format == FT_GLYPH_FORMAT_OUTLINE)
        FT_Outline_Embolden(&slot->outline, FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return true;
    // The baseline sits at the scaled ascent (1800 * 0.016 = 28.8, rounded to 29 above).
    // bitmap_top is the bitmap's height above the baseline, so its top row lands at baseline -
    // bitmap_top.
    const int32_t baseline = static_cast<int32_t>(std::lround(static_cast<double>(ascent) * scale));
    Blit(slot->bitmap, slot->bitmap_left, baseline - slot->bitmap_top, image);
    return true;
}

bool IsFixedPitch(const Engine& engine, int face) {
    return face >= 0 && static_cast<size_t>(face) < engine.text.faces.size() &&
           engine.text.faces[static_cast<size_t>(face)].pitch == 0;
}

// The canvas of `ch` at cell width `width`, from the cache or rasterised now; null after a
// reported failure.
const GlyphImage* GlyphFor(Engine& engine, std::string_view ch, int32_t width, bool bold, uint8_t antialias) {
    TextState& t = engine.text;
    const int face = CurrentSlot(engine).face;
    const int32_t side = text::CanvasSide(std::clamp(width, 0, 256));
    // Antialiased text is rasterised at four times the cell size for the 4 x 4 sampling in
    // PaintPass. For example, width 24 gives pixelHeight 96 and side ((96 + 32) & ~31) + 32 = 160,
    // which leaves room for the taller glyph.
    const int32_t pixelHeight = antialias == 1 ? 4 * width : width;
    if (face < 0 || static_cast<size_t>(face) >= t.faces.size()) {
        EngineError(engine, 102040, true);
        return nullptr;
    }
    // The key covers everything that changes the bits. Failed rasterisations are reported and not
    // inserted, so they are tried again on the next call.
    const uint64_t key = GlyphCache::Key(face, pixelHeight, bold, side, CharacterCode(ch));
    if (const GlyphImage* hit = t.glyphs.find(key)) return hit;
    if (!t.fonts) t.fonts.reset(new FontEngine);
    GlyphImage image;
    image.side = side;
    image.bits.assign(static_cast<size_t>(side) * side / 8, 0xFF);
    if (!Rasterise(engine, face, pixelHeight, bold, ch, image)) {
        EngineError(engine, 102040, true);
        return nullptr;
    }
    FindInk(image);
    // misses counts only new rasterisations; a cache hit returns above.
    ++t.glyphs.misses;
    return &t.glyphs.insert(key, std::move(image));
}

CharacterMeasure MeasureImage(const Engine& engine, const GlyphImage& image, std::string_view ch, int32_t width,
                              int32_t height, uint8_t antialias) {
    // A fixed-pitch face ignores the ink: a two-byte character advances the full cell width and a
    // one-byte character advances half of it.
    if (IsFixedPitch(engine, engine.text.slots[static_cast<size_t>(engine.text.currentSlot)].face))
        return {ch.size() == 2 ? width : width / 2, height};
    const int32_t factor = antialias == 1 ? 4 : 1;
    // The ink extent is scaled back from the 4x canvas and padded by 4, then capped at the cell.
    // For example, antialiased with maxInkColumn 50 gives 50 / 4 + 4 = 16, limited to width. An
    // empty glyph still advances 4.
    const int32_t column = image.maxInkColumn < 0 ? 0 : image.maxInkColumn / factor;
    const int32_t rows = image.topInkRow < 0 ? 0 : (image.side - image.topInkRow) / factor;
    return {std::min(width, column + 4), std::min(height, rows + 4)};
}

}  // namespace

size_t CharacterLength(std::string_view text) {
    if (text.empty()) return 0;
    // A lead byte needs its trail byte; a lead byte at the end of the text counts as one byte.
    return IsSjisLeadByte(static_cast<uint8_t>(text[0])) && text.size() >= 2 ? 2 : 1;
}

TextSlot& CurrentSlot(Engine& engine) {
    // The index is clamped, so an out-of-range currentSlot reads the first or last slot instead of
    // going past the array.
    return engine.text.slots[static_cast<size_t>(std::clamp(engine.text.currentSlot, 0, kTextSlots - 1))];
}

CharacterMeasure MeasureCharacter(Engine& engine, std::string_view text, int32_t width, int32_t height, bool bold,
                                  uint8_t antialias) {
    const std::string_view ch = text.substr(0, CharacterLength(text));
    TextSlot& slot = CurrentSlot(engine);
    CharacterMeasure m;
    if (!ch.empty()) {
        if (const GlyphImage* image = GlyphFor(engine, ch, width, bold, antialias))
            m = MeasureImage(engine, *image, ch, width, height, antialias);
    }
    // The slot records the result even for empty text or a failed glyph, so it always reflects the
    // last call.
    slot.lastAdvance = m.advance;
    slot.lastHeight = m.height;
    return m;
}

int32_t DrawCharacter(Engine& engine, std::string_view text, const CharacterStyle& style, int64_t spread, int64_t x,
                      int64_t y, TreeItem* item) {
    const std::string_view ch = text.substr(0, CharacterLength(text));
    if (ch.empty()) return 0;
    const GlyphImage* image = GlyphFor(engine, ch, style.width, style.bold, style.antialias);
    if (!image) {
        // The slot's last advance and height are zeroed on failure, and the caller's x does not
        // move.
        CurrentSlot(engine).lastAdvance = CurrentSlot(engine).lastHeight = 0;
        return 0;
    }
    const CharacterMeasure m = MeasureImage(engine, *image, ch, style.width, style.height, style.antialias);
    CurrentSlot(engine).lastAdvance = m.advance;
    CurrentSlot(engine).lastHeight = m.height;
    Layer* layer = LayerOf(item);
    // Without a layer or pixel buffer, the character is only measured; the advance still moves the
    // caller's x.
    if (!layer || !layer->pixels.data()) return m.advance;
    const text::PaintStyle paint{style.colourA, style.colourB, style.gradient, style.rotate, style.width,
                                 style.height,  style.antialias == 1, style.blend};
    const text::CanvasView canvas{image->bits.data(), image->side};
    const text::PixelTarget target{layer->pixels.data(), layer->width, layer->height};
    const text::SpreadPasses passes = text::PassesForSpread(spread);
    for (int p = 0; p < passes.count; ++p) {
        const int64_t px = x + passes.offset[static_cast<size_t>(p)][0];
        const int64_t py = y + passes.offset[static_cast<size_t>(p)][1];
        // The layer is flagged as using alpha for each pass attempted, even for passes that
        // PaintPass rejects.
        layer->alphaUsed = 1;
        if (!text::PaintPass(canvas, paint, target, px, py)) continue;
        const text::PassArea a = text::AreaOfPass(paint, px, py);
        // Only passes that painted mark their area dirty, each with its own rotated rectangle.
        markLayerPartDirty(item, {a.left, a.top, a.right, a.bottom});
    }
    return m.advance;
}

void DrawString(Engine& engine, TreeItem* layer, int64_t x, int64_t y, std::string_view text, int slotNumber,
                int64_t spread) {
    // The slot chosen here is read by CurrentSlot inside GlyphFor and MeasureImage. It is reset to
    // 0 at the end, so later calls see slot 0 again.
    engine.text.currentSlot = std::clamp(slotNumber, 0, kTextSlots - 1);
    const TextSlot& slot = CurrentSlot(engine);
    CharacterStyle style;
    style.colourA = slot.colour;
    style.colourB = slot.colour2;
    style.gradient = slot.gradient;
    style.rotate = slot.rotate;
    style.width = slot.width;
    style.height = slot.height;
    style.bold = slot.bold != 0;
    style.antialias = slot.antialias;
    style.blend = slot.blend != 0;
    // The loop stops early when a quit is requested; each character's advance moves x for the
    // next.
    while (!text.empty() && !engine.core.quitRequested) {
        x += DrawCharacter(engine, text, style, spread, x, y, layer);
        text.remove_prefix(CharacterLength(text));
    }
    engine.text.currentSlot = 0;
}

void ReleaseFonts(Engine& engine) {
    // Both are dropped; the next GlyphFor creates a new FontEngine and reloads faces and glyphs on
    // demand.
    engine.text.glyphs.clear();
    engine.text.fonts.reset();
}

}  // namespace kr
