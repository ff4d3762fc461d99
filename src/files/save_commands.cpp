// The save data commands: SAVEDATA fills pending slots and writes them into a save file,
// LOADDATA reads one record back into a variable or a layer, SAVEDATACLEAR empties the slots.
// Every file is replaced whole through the host's safe replace, so a save that is cut off
// at any instant leaves the old file or the new one, never a mixture.
#include <cstring>

#include "engine/engine.h"
#include "files/save_folder.h"
#include "files/save_format.h"
#include "graphics/layer.h"
#include "graphics/pixel_workers.h"
#include "lang/error_catalogue.h"
#include "platform/system.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr uint8_t kCmdSaveData = lang::CommandNumber("SAVEDATA");
constexpr uint8_t kCmdLoadData = lang::CommandNumber("LOADDATA");
constexpr int kArgFile = lang::ArgId("SAVEDATA", "FILE");
constexpr int kArgNo = lang::ArgId("SAVEDATA", "NO");
constexpr int kArgVar = lang::ArgId("SAVEDATA", "VAR");
constexpr int kArgLayer = lang::ArgId("SAVEDATA", "LAYER");
static_assert(lang::ArgId("LOADDATA", "FILE") == kArgFile && lang::ArgId("LOADDATA", "NO") == kArgNo &&
              lang::ArgId("LOADDATA", "VAR") == kArgVar && lang::ArgId("LOADDATA", "LAYER") == kArgLayer);

// The save file a command names: its host path and the path shown in messages.
struct SavePath {
    std::string host;
    std::string shown;  // Shift-JIS
};

// Reports the error of a failed save-data step; 102110 alone lets the script go on.
int SaveDataError(Engine& engine, uint8_t command, int number, std::string_view detail = {}) {
    switch (number) {
        case kSaveNoRecord:
            ScriptError(engine, number, false, {FormatArg(CommandName(engine, command)), FormatArg("NO")});
            return 0;
        case kSaveDamaged: return ScriptError(engine, number, true, {FormatArg(detail)});
        default: return ScriptError(engine, number, true);
    }
}

// Finds the layer a LAYER argument names: 100230 for a missing group on the way (reported by
// the lookup), 101250 when the layer itself is missing.
TreeItem* NamedLayer(Engine& engine, LayerLookup& lookup) {
    const std::string_view name = ArgString(engine, kArgLayer);
    if (findLayer(engine, name, lookup) != 0) return nullptr;
    if (!lookup.item || !LayerOf(lookup.item)) {
        ScriptError(engine, 101250, true, {FormatArg(name)});
        return nullptr;
    }
    return lookup.item;
}

// The checked and completed FILE argument; -1 after the report.
int NamedSaveFile(Engine& engine, uint8_t command, SavePath& path) {
    std::string name;
    if (const int status = CompleteSaveName(ArgString(engine, kArgFile), name); status != kSaveOk)
        return SaveDataError(engine, command, status), -1;
    path.host = SaveFilePath(engine.files.saveFolderHost, Cp932ToUtf8(name));
    path.shown = engine.files.saveFolder + name;
    return 0;
}

std::string_view VariableTypeName(uint8_t type) {
    static const std::string kNames[] = {Utf8ToCp932("未定義"), Utf8ToCp932("整数"), Utf8ToCp932("実数"),
                                         Utf8ToCp932("文字列")};
    return kNames[type <= kVarText ? type : 0];
}

// The payload of a variable record: the whole variable, or one element of it.
int VariablePayload(Engine& engine, uint32_t v, int64_t index, bool whole, std::vector<uint8_t>& payload) {
    const VariableRecord* rec = FindVariable(engine, v);
    if (!rec || rec->type == kVarUndeclared || (!whole && !rec->validIndex(index)))
        return ScriptError(engine, 108010, true);
    const int64_t first = whole ? 0 : index;
    const int64_t count = whole ? rec->elementCount : 1;
    uint64_t dataSize = 0;
    if (rec->type == kVarText) {
        for (int64_t i = first; i < first + count; ++i) dataSize += 4 + rec->texts[i].size();
    } else {
        dataSize = static_cast<uint64_t>(count) * 8;
    }
    if (dataSize > kMaxSavedDataSize) return ScriptError(engine, kSaveDataTooLarge, true);
    std::span<const uint32_t> dims(rec->dims.data(), whole ? rec->dimCount : 0);
    BeginVariablePayload(payload, rec->type, dims, static_cast<uint32_t>(dataSize));
    size_t at = payload.size();
    payload.resize(at + dataSize);
    for (int64_t i = first; i < first + count; ++i) {
        uint8_t* to = payload.data() + at;
        if (rec->type == kVarInt) {
            for (int b = 0; b < 8; ++b) to[b] = static_cast<uint8_t>(static_cast<uint64_t>(rec->ints[i]) >> (8 * b));
            at += 8;
        } else if (rec->type == kVarFloat) {
            uint64_t bits;
            std::memcpy(&bits, &rec->floats[i], 8);
            for (int b = 0; b < 8; ++b) to[b] = static_cast<uint8_t>(bits >> (8 * b));
            at += 8;
        } else {
            const std::string& text = rec->texts[i];
            const auto length = static_cast<uint32_t>(text.size());
            for (int b = 0; b < 4; ++b) to[b] = static_cast<uint8_t>(length >> (8 * b));
            std::memcpy(to + 4, text.data(), text.size());
            at += 4 + text.size();
        }
    }
    return 0;
}

// Large records are compressed in two pieces at once on the pixel workers when there are two.
RunTwoPieces OnPixelWorkers(Engine& engine) {
    PixelWorkers* workers = engine.graphics.workers.get();
    if (!workers || workers->count() < 2) return {};
    return [workers](const std::function<void(int)>& body) { runPieces(*workers, 2, body); };
}

// Builds the record of SAVEDATA's NO slot from the layer, else from VAR. -1 after a report.
int FillPendingSlot(Engine& engine, TreeItem* layerItem) {
    const int64_t number = ArgValue(engine, kArgNo);
    std::vector<uint8_t>& slot = engine.files.pendingSaves[static_cast<size_t>(number - 1)];
    if (!slot.empty())
        return ScriptError(engine, 102170, true,
                           {FormatArg(CommandName(engine, kCmdSaveData)), FormatArg("NO"), FormatArg(number)});
    std::vector<uint8_t> payload;
    uint8_t content = kSaveVariable;
    if (layerItem) {
        const Layer& layer = *LayerOf(layerItem);
        content = kSavePicture;
        BuildPicturePayload(payload, layer.width, layer.height, layer.pixels ? layer.pixels.data() : nullptr,
                            layer.stride());
    } else {
        uint32_t v = 0;
        int64_t index = 0;
        bool whole = false;
        // A slot needs something to hold: without VAR and LAYER there is no record to build.
        if (!ArgVariable(engine, kArgVar, v, index, whole))
            return engine.core.quitRequested ? -1 : ScriptError(engine, 108010, true);
        if (VariablePayload(engine, v, index, whole, payload) != 0) return -1;
    }
    if (!BuildSaveRecord(content, payload, slot, OnPixelWorkers(engine))) {
        slot.clear();  // a slot whose compression failed stays empty
        engine.platform.messageBox(0, "", "Compress Error.", MessageBoxButtons::Ok, MessageBoxIcon::Error);
        return -1;
    }
    return 0;
}

std::string_view ErrnoText(Engine& engine, int error) {
    const auto& texts = engine.vm.declarations.errnoTexts;
    if (error >= 0 && error < static_cast<int>(texts.size()) && !texts[error].empty()) return texts[error];
    const auto builtIn = lang::ErrnoTexts();
    return error >= 0 && error < static_cast<int>(builtIn.size()) ? builtIn[error] : std::string_view();
}

// Writes every pending slot into the file and empties the slots. -1 after a report.
int WritePendingSlots(Engine& engine, const SavePath& path) {
    HostServices& host = engine.platform;
    std::vector<uint8_t> old;
    int error = 0;
    if (host.exists(path.host) && !host.readFile(path.host, old)) error = 13;  // present but unreadable
    std::vector<uint8_t> bytes;
    if (error == 0) {
        const int status = ComposeSaveFile(old, engine.files.pendingSaves, bytes);
        if (status != kSaveOk) return SaveDataError(engine, kCmdSaveData, status, path.shown);
        (void)host.createFolders(engine.files.saveFolderHost);  // a failure shows in the replace
        error = host.replaceFile(path.host, bytes);
    }
    if (error != 0)
        return ScriptError(engine, 102140, true,
                           {FormatArg(CommandName(engine, kCmdSaveData)), FormatArg(path.shown), FormatArg(error),
                            FormatArg(ErrnoText(engine, error))});
    for (auto& slot : engine.files.pendingSaves) slot.clear();
    return 0;
}

// --- Loading --------------------------------------------------------------------------------

// Reads record NO of the file into `payload`. 1 when there is a record, 0 when the script goes
// on without one (102110 reported), -1 after a stopping report.
int ReadRecord(Engine& engine, const SavePath& path, uint8_t& content, std::vector<uint8_t>& payload) {
    std::vector<uint8_t> file;
    if (!engine.platform.readFile(path.host, file))
        return ScriptError(engine, 102100, true,
                           {FormatArg(CommandName(engine, kCmdLoadData)), FormatArg("FILE"), FormatArg(path.shown)});
    SaveIndex index;
    SaveRecordView record;
    int status = ParseSaveIndex(file, index);
    if (status == kSaveOk) {
        const int64_t number = ArgValue(engine, kArgNo);
        status = number >= 1 && number <= kSaveSlots ? FindSaveRecord(file, index, static_cast<uint32_t>(number), record)
                                                      : kSaveNoRecord;
    }
    if (status == kSaveNoRecord) return SaveDataError(engine, kCmdLoadData, status);
    if (status != kSaveOk) return SaveDataError(engine, kCmdLoadData, status, path.shown);
    content = record.content;
    if (InflateSaveRecord(record, payload) != kSaveOk) {
        engine.platform.messageBox(0, "", "Load Error.", MessageBoxButtons::Ok, MessageBoxIcon::Error);
        return -1;
    }
    return 1;
}

// Replaces the layer by a new one of the same name and place holding the stored picture.
int LoadPicture(Engine& engine, const LayerLookup& lookup, std::span<const uint8_t> payload, const SavePath& path) {
    StoredPicture picture;
    if (const int status = ParsePicturePayload(payload, picture); status != kSaveOk)
        return SaveDataError(engine, kCmdLoadData, status, path.shown);
    PixelBuffer pixels;
    if (allocatePixels(engine, pixels, picture.width, picture.height, {}, false) != 0) return -1;
    std::memcpy(pixels.data(), picture.pixels.data(), picture.pixels.size());
    bool alphaUsed = false;
    for (size_t i = 3; i < picture.pixels.size() && !alphaUsed; i += 4) alphaUsed = picture.pixels[i] != 0xFF;
    const int64_t key = lookup.item->orderKey;
    deleteLayer(engine, lookup.item);
    TreeItem* item = createPictureLayer(engine, lookup.path, key);
    if (!item) return -1;
    replaceLayerPixels(item, std::move(pixels), static_cast<int32_t>(picture.width),
                       static_cast<int32_t>(picture.height), alphaUsed);
    return 0;
}

// Copies a stored variable into the variable VAR names, from its element (or element 0 for
// the whole variable); never beyond the variable's storage.
int LoadVariable(Engine& engine, std::span<const uint8_t> payload, const SavePath& path) {
    uint32_t v = 0;
    int64_t index = 0;
    bool whole = false;
    if (!ArgVariable(engine, kArgVar, v, index, whole))
        return engine.core.quitRequested ? -1 : ScriptError(engine, 108010, true);
    VariableRecord* rec = FindVariable(engine, v);
    StoredVariable stored;
    if (const int status = ParseVariablePayload(payload, stored); status != kSaveOk)
        return SaveDataError(engine, kCmdLoadData, status, path.shown);
    if (!rec || stored.type != rec->type)
        return ScriptError(engine, 102120, true,
                           {FormatArg(CommandName(engine, kCmdLoadData)), FormatArg(VariableTypeName(rec ? rec->type : 0))});
    if (whole ? stored.dimCount != rec->dimCount : stored.dimCount != 0) return ScriptError(engine, 108080, true);
    for (uint32_t d = 0; whole && d < stored.dimCount; ++d)
        if (stored.dims[d] != rec->dims[d]) return ScriptError(engine, 108090, true);
    const int64_t first = whole ? 0 : index;
    const int64_t count = whole ? rec->elementCount : 1;
    if (!rec->validIndex(first) || count > rec->elementCount - first)
        return SaveDataError(engine, kCmdLoadData, kSaveDamaged, path.shown);
    if (rec->type == kVarText) {
        std::vector<std::string_view> texts;
        if (!SplitStoredTexts(stored.data, static_cast<uint64_t>(count), texts))
            return SaveDataError(engine, kCmdLoadData, kSaveDamaged, path.shown);
        for (int64_t i = 0; i < count; ++i)
            if (StoreText(engine, v, first + i, texts[i]) != 0) return -1;
        return 0;
    }
    if (stored.data.size() != static_cast<uint64_t>(count) * 8)
        return SaveDataError(engine, kCmdLoadData, kSaveDamaged, path.shown);
    for (int64_t i = 0; i < count; ++i) {
        uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) bits |= uint64_t(stored.data[i * 8 + b]) << (8 * b);
        if (rec->type == kVarInt) rec->ints[first + i] = static_cast<int64_t>(bits);
        else std::memcpy(&rec->floats[first + i], &bits, 8);
    }
    return 0;
}

}  // namespace

int SaveDataHandler(Engine& engine) {
    if (BindArguments(engine, kCmdSaveData) != 0) return -1;
    LayerLookup lookup;
    TreeItem* layerItem = nullptr;
    if (ArgGiven(engine, kArgLayer) && !(layerItem = NamedLayer(engine, lookup))) return -1;
    SavePath path;
    const bool toFile = ArgGiven(engine, kArgFile);
    if (toFile && NamedSaveFile(engine, kCmdSaveData, path) != 0) return -1;
    if (ArgGiven(engine, kArgNo) && FillPendingSlot(engine, layerItem) != 0) return -1;
    if (toFile && WritePendingSlots(engine, path) != 0) return -1;
    return 0;
}

int LoadDataHandler(Engine& engine) {
    if (BindArguments(engine, kCmdLoadData) != 0) return -1;
    LayerLookup lookup;
    const bool toLayer = ArgGiven(engine, kArgLayer);
    if (toLayer && !NamedLayer(engine, lookup)) return -1;
    if (toLayer && lookup.isGroup) return ScriptError(engine, 101250, true, {FormatArg(ArgString(engine, kArgLayer))});
    SavePath path;
    if (NamedSaveFile(engine, kCmdLoadData, path) != 0) return -1;
    uint8_t content = 0;
    std::vector<uint8_t> payload;
    const int found = ReadRecord(engine, path, content, payload);
    if (found <= 0) return found;
    if (toLayer) {
        if (content != kSavePicture) return ScriptError(engine, 108100, true);
        return LoadPicture(engine, lookup, payload, path);
    }
    if (content != kSaveVariable) return ScriptError(engine, 108050, true);
    return LoadVariable(engine, payload, path);
}

int SaveDataClearHandler(Engine& engine) {
    if (BindArguments(engine, lang::CommandNumber("SAVEDATACLEAR")) != 0) return -1;
    for (auto& slot : engine.files.pendingSaves) slot.clear();
    return 0;
}

}  // namespace kr
