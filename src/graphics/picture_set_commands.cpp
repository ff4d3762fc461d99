// The picture set commands: PICSET opens a set and draws its pictures into layers,
// PICSETGET reads the set's count and header values, PICSETCLOSE releases it.
#include <algorithm>

#include "engine/engine.h"
#include "files/file_access.h"
#include "graphics/layer.h"
#include "graphics/picture_decode.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// The command number and argument ids are computed at compile time from the command and argument
// names. BindArguments takes the command number; ArgGiven, ArgString and ArgValue take the ids.
constexpr uint8_t kCmdPicSet = lang::CommandNumber("PICSET");
constexpr uint8_t kCmdPicSetGet = lang::CommandNumber("PICSETGET");
constexpr int kSetLayer = lang::ArgId("PICSET", "LAYER");
constexpr int kSetFile = lang::ArgId("PICSET", "FILE");
constexpr int kSetIndex = lang::ArgId("PICSET", "INDEX");

// Opens the set FILE names; -1 after the reports (no set is open then).
int OpenNamedSet(Engine& engine, std::string_view name) {
    PictureSet& set = engine.graphics.pictureSet;
    // The set is closed before anything is loaded, so a failed FILE also drops the set that was
    // open before. DrawPicture then finds no open set and draws nothing.
    set.close();
    const std::string lookup = GameFileName(name);
    std::vector<uint8_t> file;
    // A file that fails to load and a file that loads but does not open as a picture set give the
    // same report, 104010, which names the looked-up file name.
    if (loadEngineFile(engine, lookup, file) != 0 || !OpenPictureSet(std::move(file), set))
        return ScriptError(engine, 104010, true, {FormatArg(lookup)});
    return 0;
}

// Draws picture `index` (clamped to the set) into the picture layer `item`.
int DrawPicture(Engine& engine, TreeItem* item, int64_t index) {
    const PictureSet& set = engine.graphics.pictureSet;
    // When no set is open the command draws nothing and still succeeds with 0.
    if (!set.open()) return 0;
    // With count 10, an index of -5 draws picture 0 and an index of 99 draws picture 9.
    const uint32_t i = static_cast<uint32_t>(std::clamp<int64_t>(index, 0, set.count - 1));
    DecodedPicture colour;
    int components = 0;
    if (DecodeJpeg(set.colourImage(i), colour, &components) != 0) return 0;  // the layer keeps its picture
    if (set.alpha) {
        DecodedPicture alpha;
        // The alpha picture is used only when it decodes and has one component. Otherwise the
        // colour picture is drawn without any alpha copied into it.
        if (DecodeJpeg(set.alphaImage(i), alpha, &components) == 0 && components == 1) {
            // Alpha is copied only where the two pictures overlap. For example, colour 100 x 80
            // and alpha 90 x 100 give a 90 x 80 area.
            const int32_t w = std::min(colour.width, alpha.width), h = std::min(colour.height, alpha.height);
            // For each pixel in the overlap, the first byte of the decoded alpha pixel (at x * 4)
            // becomes byte 3, the alpha, of the colour pixel.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) colour.row(y)[x * 4 + 3] = alpha.row(y)[x * 4];
        }
    }
    replaceLayerPixels(item, std::move(colour.pixels), colour.width, colour.height, set.alpha);
    return 0;
}

}  // namespace

// LAYER is resolved before FILE is opened, so a bad layer name fails before the current set is
// touched. FILE then replaces the set, so an INDEX in the same command draws from the new set.
// INDEX without LAYER draws nothing.
int PicSetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdPicSet) != 0) return -1;
    TreeItem* item = nullptr;
    if (ArgGiven(engine, kSetLayer)) {
        LayerLookup lookup;
        const std::string_view name = ArgString(engine, kSetLayer);
        if (findLayer(engine, name, lookup) != 0) return -1;
        // The name must resolve to an item that is not a group and has a layer; otherwise error
        // 101250 is reported with the name.
        if (!lookup.item || lookup.isGroup || !LayerOf(lookup.item))
            return ScriptError(engine, 101250, true, {FormatArg(name)});
        item = lookup.item;
    }
    if (ArgGiven(engine, kSetFile) && OpenNamedSet(engine, ArgString(engine, kSetFile)) != 0) return -1;
    if (item && ArgGiven(engine, kSetIndex)) return DrawPicture(engine, item, ArgValue(engine, kSetIndex));
    return 0;
}

// Only the first given argument, in the order COUNT, INFO1, INFO2, INFO3, is stored into RESULT;
// any later ones are ignored. With none given, nothing is stored.
int PicSetGetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdPicSetGet) != 0) return -1;
    constexpr int kOrder[] = {lang::ArgId("PICSETGET", "COUNT"), lang::ArgId("PICSETGET", "INFO1"),
                              lang::ArgId("PICSETGET", "INFO2"), lang::ArgId("PICSETGET", "INFO3")};
    const PictureSet& set = engine.graphics.pictureSet;
    const int64_t values[] = {set.count, set.info[0], set.info[1], set.info[2]};
    uint32_t v = 0;
    int64_t index = 0;
    for (size_t k = 0; k < std::size(kOrder); ++k) {
        if (!ArgGiven(engine, kOrder[k])) continue;
        // When RESULT does not bind to a variable, the handler returns -1 only if a quit was
        // requested, and 0 otherwise.
        if (!ArgVariable(engine, lang::ArgId("PICSETGET", "RESULT"), v, index)) return engine.core.quitRequested ? -1 : 0;
        // This parses as (StoreInt failed && quit requested) ? -1 : 0. A failed store ends the
        // script only when a quit is pending.
        return StoreInt(engine, v, index, values[k]) != 0 && engine.core.quitRequested ? -1 : 0;
    }
    return 0;
}

int PicSetCloseHandler(Engine& engine) {
    if (BindArguments(engine, lang::CommandNumber("PICSETCLOSE")) != 0) return -1;
    engine.graphics.pictureSet.close();
    return 0;
}

}  // namespace kr
