#pragma once
// The text subsystem's part of the engine context: the face list, the eight text style slots,
// the rasterised-glyph cache and the message text record.
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kr {

struct TreeItem;

// One face scripts can choose. Windows face names that games use are aliases of installed
// faces (see font_faces.cpp).
struct FaceEntry {
    std::string name;           // Shift-JIS, as scripts name it
    uint8_t pitch = 1;          // 1 proportional, 0 fixed pitch
    uint8_t nonJapanese = 1;    // 0 when the face covers Japanese
    std::string file;           // host path of the font file
    int fileIndex = 0;          // face index inside the file
    int boldFace = -1;          // the family's bold face (an index of the list), -1 when none
};

constexpr int kTextSlots = 8;

struct TextSlot {
    int32_t face = 0;  // index into the face list
    int32_t width = 20, height = 20;
    int32_t colour = 0xFFFFFF, colour2 = 0xFFFFFF;
    uint8_t gradient = 1, rotate = 0, blend = 0;
    int32_t bold = 0;
    uint8_t antialias = 1;
    int32_t lastAdvance = 0, lastHeight = 0;  // of the last measurement
};

// A character rasterised on its square canvas (a cleared bit is ink), with its ink extent.
struct GlyphImage {
    int32_t side = 0;
    std::vector<uint8_t> bits;  // side * side / 8
    int32_t maxInkColumn = -1;  // -1: no ink
    int32_t topInkRow = -1;
};

// Rasterised characters by face, size, weight and code, least recently used dropped first
// once the images exceed the byte budget.
class GlyphCache {
public:
    static constexpr size_t kDefaultBudget = size_t{48} << 20;
    explicit GlyphCache(size_t budgetBytes = kDefaultBudget) : budget_(budgetBytes) {}
    static uint64_t Key(int32_t face, int32_t pixelHeight, bool bold, int32_t side, uint32_t code) {
        return (static_cast<uint64_t>(face & 0xFFFF) << 48) | (static_cast<uint64_t>(pixelHeight & 0x7FF) << 37) |
               (static_cast<uint64_t>(bold) << 36) | (static_cast<uint64_t>(side & 0xFFF) << 24) | (code & 0xFFFFFF);
    }
    // Null when the key is not held; a hit becomes the most recently used.
    const GlyphImage* find(uint64_t key);
    const GlyphImage& insert(uint64_t key, GlyphImage&& image);
    void clear();
    size_t bytes() const { return bytes_; }
    size_t size() const { return map_.size(); }
    uint64_t misses = 0;  // rasterisations, for tests and benchmarks

private:
    using Entry = std::pair<uint64_t, GlyphImage>;
    size_t budget_;
    size_t bytes_ = 0;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<uint64_t, std::list<Entry>::iterator> map_;
};

class FontEngine;  // FreeType and the loaded faces (glyph_raster.cpp)
struct FontEngineDeleter {
    void operator()(FontEngine* engine) const;
};

// Codes of the message text's entries.
namespace msg {
constexpr char kOneByte = '1', kTwoByte = '2', kClickWait = 'C', kNewLine = 'R', kNewLine2 = 'r',
               kNewPage = 'P', kNewPage2 = 'p', kEnd = 'E';
constexpr int kCapacity = 8192;  // bytes of text, entries
}  // namespace msg

// The single message record. Its text bytes and codes live in engine.core (messageText,
// messageCodes), where the system variables MESSAGETEXT and MESSAGETEXT2 read and write them.
struct MessageText {
    TreeItem* layer = nullptr;  // target
    int32_t speed = 0;          // ms per two-byte character
    int32_t autoNewLine = 1, autoNewPage = 1, autoWait = 1;
    int32_t x = 0, y = 0;
    int32_t mode = 1;
    // The slot-0 mirror of the text style.
    int32_t width = 20, height = 20;
    int32_t colour = 0xFFFFFF, colour2 = -1;
    uint8_t gradient = 1, rotate = 0, bold = 0, blend = 0, antialias = 1;
    uint8_t waiting = 0, clearPending = 1, restartTiming = 0;
    // Per entry.
    std::array<uint16_t, msg::kCapacity> cellWidth{}, cellHeight{}, delay{};
    std::array<int32_t, msg::kCapacity> colourA{}, colourB{};
    std::array<uint8_t, msg::kCapacity> gradientCode{}, rotateCode{}, boldFlag{};
    int32_t textLength = 0, bytePosition = 0, entryCount = 0, entryIndex = 0;
    std::array<uint16_t, 4> keys{1, 13, 1023, 1023};
    std::array<uint16_t, 4> skipKeys{17, 1023, 1023, 1023};
};

struct TextState {
    std::vector<FaceEntry> faces;
    std::array<TextSlot, kTextSlots> slots{};
    int currentSlot = 0;
    GlyphCache glyphs;
    std::unique_ptr<FontEngine, FontEngineDeleter> fonts;
    std::unique_ptr<MessageText> message = std::make_unique<MessageText>();
    // Typing state shared with the message step.
    bool showAll = false;
    uint32_t lastDue = 0;
};

}  // namespace kr
