/*
 * Builds and queries the engine's merged view of its pack archives. At start-up detectSingleFile
 * may find a pack appended to the executable, and buildPackDirectory then fills FileState::packs,
 * either with the executable alone or with the .kpf files of the game folder and its "pac" folder,
 * update packs last. MergeDirectories reads each listed pack's directory into one CRC-sorted
 * PackDirectory, where an update pack's entry replaces an earlier entry of the same name. At run
 * time locatePackEntry finds a name by binary search and records where its entry head lies, and
 * readPackEntry reopens that pack and reads the entry through the pack-format functions, turning
 * each failure status into a numbered error. Slots keep pack numbers, which are indices into
 * FileState::packs, so buildPackDirectory clears and rebuilds the list and the directory together.
 */
#include "files/pack_archive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "core/checksum.h"
#include "core/errors.h"
#include "core/sjis.h"
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "files/file_access.h"
#include "files/path_mapper.h"
#include "files/single_file.h"
#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

namespace {


// 1 to 9 for update1 .. update9 (file name without folder and extension), else 0.
int UpdateNumber(std::string_view stem) {
    // Only ASCII letters are lower-cased, so "Update7" gives 7. The name must be exactly seven
    // characters, so "update10" or "update" gives 0 and such a file is listed as a normal pack.
    std::string s = SjisLowerAscii(stem);
    if (s.size() == 7 && s.compare(0, 6, "update") == 0 && s[6] >= '1' && s[6] <= '9') return s[6] - '0';
    return 0;
}

// Trace lines are written in UTF-8; the engine's own texts are Shift-JIS.
void TraceSjis(Engine& engine, std::string_view utf8Format, std::string_view sjisArgument) {
    // When tracing is off, both text conversions are skipped. The format is turned into Shift-JIS
    // so that it and the argument are formatted in one encoding, and the finished line is turned
    // back into UTF-8.
    if (!engine.trace.enabled()) return;
    std::string line = FormatText(Utf8ToCp932(utf8Format), {FormatArg(sjisArgument)});
    Trace(engine, "%s", Cp932ToUtf8(line));
}

// Adds one pack to the list: 0 added or skipped (another magic), -1 after an error.
int AddPack(Engine& engine, const std::string& hostPath, const std::string& name, uint64_t baseOffset,
            bool isUpdate) {
    FileState& f = engine.files;
    PackFile file;
    // A pack that cannot be opened, or whose base offset lies past its end, gives a numbered error
    // naming the pack.
    if (!file.open(engine.platform.openRead(hostPath), baseOffset)) return EngineError(engine, 901040, true, {FormatArg(name)});
    PackHeader header;
    PackStatus status = ReadPackHeader(file, header);
    // A .kpf file with other magic bytes is only traced, and the caller goes on listing.
    if (status == PackStatus::NotAPack) {
        Trace(engine, "not a pack, skipped: %s", Cp932ToUtf8(name));
        return 0;
    }
    if (status != PackStatus::Ok) return EngineError(engine, 104120, true, {FormatArg(name)});
    // Example: with the limit of 100000, a first pack of 60000 entries and a second of 50000 make
    // 110000, so the second pack is refused. The total grows before the checks, so it also counts
    // the refused pack.
    f.packEntryTotal += header.entryCount;
    if (f.packEntryTotal > kMaxPackEntries)
        return EngineError(engine, 104140, true, {FormatArg(static_cast<int>(kMaxPackEntries))});
    // A pack joins the list only after both checks pass, because its number is its index in the
    // list.
    if (f.packs.size() + 1 > kMaxPacks)
        return EngineError(engine, 104130, true, {FormatArg(static_cast<int>(kMaxPacks))});
    f.packs.push_back(PackListEntry{name, hostPath, baseOffset, isUpdate});
    return 0;
}

// Walks the game folder (and its "pac" folder) for packs: the normal packs in name order,
// then update1 .. update9.
int ListPacks(Engine& engine) {
    struct Folder {
        std::string host;
        std::string name;  // Shift-JIS, from "."
        int depth;
    };
    struct Candidate {
        std::string host;
        std::string name;
    };
    const std::string& root = engine.core.gameFolder;
    // The walk list grows while it is being read, so the folders are visited breadth-first. An
    // empty game-folder path stands for the current folder. Each folder keeps its Shift-JIS name
    // relative to ".", so pack names read like ".\pac\a.kpf".
    std::vector<Folder> walk{{root.empty() ? std::string(".") : root, ".", 1}};
    // There is one slot per update number, and a later file with the same number replaces the
    // earlier candidate. The root is listed before pac, so with update2.kpf in both folders, the
    // copy in pac is used.
    std::array<std::optional<Candidate>, 9> updates;
    for (size_t i = 0; i < walk.size(); ++i) {
        std::vector<FolderEntry> items;
        (void)engine.platform.listFolder(walk[i].host, items);  // an unreadable folder holds no packs
        // Listing order is not fixed by the host: name order keeps pack numbers stable.
        std::sort(items.begin(), items.end(),
                  [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
        // This is a copy, not a reference, because walk.push_back below may reallocate and leave a
        // reference dangling.
        const Folder folder = walk[i];
        for (const FolderEntry& item : items) {
            std::string itemName = HostNameToSjis(item.name);
            std::string itemPath = JoinPath(folder.host, item.name);
            if (item.isFolder) {
                // Only a folder named "pac" (in any ASCII case) is entered, and only from the
                // root. The root has depth 1 and kPackSearchDepth is 1, so pac itself gets depth 2
                // and its own subfolders are skipped.
                if (SjisLowerAscii(itemName) != "pac" || folder.depth > kPackSearchDepth) continue;
                if (walk.size() >= kMaxPackFolders) return EngineError(engine, 104110, true);
                if (folder.depth >= kMaxPackFolderDepth) return EngineError(engine, 104111, true);
                walk.push_back({itemPath, folder.name + "\\" + itemName, folder.depth + 1});
                continue;
            }
            if (!IsPackFileName(itemName)) continue;
            // The stored name is lower-cased: "A.KPF" inside "PAC" becomes ".\pac\a.kpf".
            std::string path = SjisLowerAscii(folder.name + "\\" + itemName);
            // This drops the four-character ".kpf" that IsPackFileName has just checked, so
            // "update3.kpf" gives the stem "update3".
            int update = UpdateNumber(std::string_view(itemName).substr(0, itemName.size() - 4));
            if (update != 0) {
                updates[update - 1] = Candidate{itemPath, path};
            } else if (AddPack(engine, itemPath, path, 0, false) != 0) {
                return -1;
            }
        }
    }
    // Update packs are added after every normal pack, in number order. They therefore get the
    // highest pack numbers, and MergeDirectories meets their entries last.
    for (const auto& u : updates)
        if (u && AddPack(engine, u->host, u->name, 0, true) != 0) return -1;
    return 0;
}

// Reads every pack's directory into the merged directory: an update pack's entry disables
// an earlier entry of the same name, any other repeated name is an error.
int MergeDirectories(Engine& engine) {
    FileState& f = engine.files;
    PackDirectory& dir = f.directory;
    // Starting from an empty directory means a rebuild never keeps slots that point into an
    // earlier pack list.
    dir = PackDirectory{};
    // packEntryTotal is the sum of the header counts gathered by AddPack. It is capped at the
    // limit so the reservation stays bounded.
    dir.slots.reserve(static_cast<size_t>(std::min<uint64_t>(f.packEntryTotal, kMaxPackEntries)));
    // This runs parallel to dir.slots, with one flag pushed per slot, and marks the slots that a
    // later update entry replaced.
    std::vector<bool> disabled;
    // CRC and lower-cased name -> slot, to find repeated names without a scan.
    std::unordered_map<std::string, size_t> seen;
    seen.reserve(dir.slots.capacity());
    std::vector<PackDirectoryEntry> entries;
    for (uint32_t p = 0; p < f.packs.size(); ++p) {
        const PackListEntry& pack = f.packs[p];
        PackFile file;
        if (!OpenPack(engine, p, file)) return EngineError(engine, 901040, true, {FormatArg(pack.name)});
        PackHeader header;
        if (ReadPackHeader(file, header) != PackStatus::Ok ||
            ReadPackDirectory(file, header, entries) != PackStatus::Ok)
            return EngineError(engine, 104120, true, {FormatArg(pack.name)});
        if (dir.slots.size() + entries.size() > kMaxPackEntries)
            return EngineError(engine, 104140, true, {FormatArg(static_cast<int>(kMaxPackEntries))});
        for (const PackDirectoryEntry& e : entries) {
            std::string lower = SjisLowerAscii(e.name);
            if (lower == "krbin\\krcfg.kbn") f.packedMode = true;
            // The key is the CRC's four bytes in host order followed by the lower-cased name, so
            // two entries collide only when both the CRC and the name match.
            std::string key(4, '\0');
            std::memcpy(key.data(), &e.crc, 4);
            key += lower;
            // For a new key, the map points at the slot that is about to be pushed.
            auto [it, added] = seen.emplace(std::move(key), dir.slots.size());
            if (!added) {
                // A repeated name is allowed only inside an update pack. The earlier slot is then
                // flagged and the map moves to the new slot, so when update1 and update2 both hold
                // a name, update2's slot is the one kept.
                if (!pack.isUpdate) return EngineError(engine, 104150, true, {FormatArg(e.name)});
                disabled[it->second] = true;
                it->second = dir.slots.size();
            }
            PackSlot slot;
            slot.crc = e.crc;
            slot.packNumber = p;
            // namePosition is the absolute position of the entry's length byte in its pack, which
            // locatePackEntry later steps past.
            slot.entryPosition = e.namePosition;
            slot.nameOffset = static_cast<uint32_t>(dir.names.size());
            slot.nameLength = static_cast<uint16_t>(lower.size());
            slot.kind = e.kind;
            dir.names += lower;
            dir.slots.push_back(slot);
            disabled.push_back(false);
        }
    }
    // The disabled slots are removed in place while the order is kept, so the stable sort below
    // still leaves slots with equal CRCs in pack order.
    size_t kept = 0;
    for (size_t i = 0; i < dir.slots.size(); ++i)
        if (!disabled[i]) dir.slots[kept++] = dir.slots[i];
    dir.slots.resize(kept);
    // stable_sort keeps slots that share a CRC in pack order; lookups walk that run and compare
    // names.
    std::stable_sort(dir.slots.begin(), dir.slots.end(),
                     [](const PackSlot& a, const PackSlot& b) { return a.crc < b.crc; });
    Trace(engine, "pack directory: %d packs, %d entries%s", static_cast<int>(f.packs.size()),
          static_cast<int>(dir.slots.size()), f.packedMode ? ", packed mode" : "");
    return 0;
}

}  // namespace

// The size test keeps the substring valid: "a.KPF" and even ".kpf" match, while "x.kp" does not.
bool IsPackFileName(std::string_view name) {
    return name.size() > 3 && SjisLowerAscii(name.substr(name.size() - 4)) == ".kpf";
}

// ---- Start-up --------------------------------------------------------------------------

int DetectAppendedPack(Engine& engine, const std::string& executable, uint32_t fieldValue) {
    FileState& f = engine.files;
    // A plain build's field holds 0: nothing is appended, and there is nothing to warn about.
    if (fieldValue == 0) return 0;
    PackFile exe;
    // An executable that cannot be opened is treated as a plain build: the result is 0 and no
    // error is raised.
    if (!exe.open(engine.platform.openRead(executable))) return 0;
    uint8_t header[kAppendedHeaderSize];
    // The field value is the position of a header inside the executable, and that header must
    // begin with the four marker bytes.
    bool marked =
        exe.seek(fieldValue) && exe.readBytes(header, sizeof header) && std::memcmp(header, "KRER", 4) == 0;
    uint64_t length = exe.size();
    // A failed read, a missing marker, an empty file or a field equal to the file's length all
    // leave the build plain.
    if (!marked || fieldValue == 4 || length == 0 || length == fieldValue) return 0;
    // This reads a little-endian 32-bit header field: bytes 4 to 7 hold the pack's distance from
    // the header, and bytes 8 to 11 hold the preview size.
    auto u32 = [&](int at) {
        return static_cast<uint32_t>(header[at]) | static_cast<uint32_t>(header[at + 1]) << 8 |
               static_cast<uint32_t>(header[at + 2]) << 16 | static_cast<uint32_t>(header[at + 3]) << 24;
    };
    f.packedMode = true;
    f.singleFileMode = true;
    // Example: a header at 1000000 whose field at 4 holds 64 puts the pack at 1000064. The sum is
    // taken in 64 bits, and the preview starts right after the fixed-size header.
    f.appendedPackOffset = static_cast<uint64_t>(fieldValue) + u32(4);
    f.previewSize = u32(8);
    f.previewOffset = static_cast<uint64_t>(fieldValue) + kAppendedHeaderSize;
    // A nonzero preview size marks a screen-saver build.
    engine.core.screenSaverMode = f.previewSize != 0;
    Trace(engine, "single-file build: pack at %u", static_cast<unsigned>(f.appendedPackOffset));
    return 1;
}

int detectSingleFile(Engine& engine) {
    return DetectAppendedPack(engine, engine.core.moduleFileName, SingleFileFieldValue());
}

// The name-length table is a compile-time constant shared with krpack (pack_format.cpp),
// checked there to be its own inverse: nothing is left to build at start-up.
void BuildPackNameTable(Engine&) {}

int buildPackDirectory(Engine& engine) {
    FileState& f = engine.files;
    f.packs.clear();
    f.packEntryTotal = 0;
    // In single-file mode the executable is the only pack, number 0. It is named by its file name
    // and read from the appended offset, and the folder is not searched.
    if (f.singleFileMode) {
        const std::string& exe = engine.core.moduleFileName;
        if (AddPack(engine, exe, HostNameToSjis(PathFileName(exe)), f.appendedPackOffset, false) != 0)
            return -1;
    } else if (ListPacks(engine) != 0) {
        return -1;
    }
    return MergeDirectories(engine);
}

// ---- Lookup and reading ----------------------------------------------------------------

bool OpenPack(Engine& engine, uint32_t packNumber, PackFile& file) {
    const FileState& f = engine.files;
    // This rejects pack numbers, taken from slots or locations, that lie beyond the current list.
    if (packNumber >= f.packs.size()) return false;
    // In single-file mode the list's one pack is the executable at the appended pack's offset.
    const PackListEntry& pack = f.packs[packNumber];
    return file.open(engine.platform.openRead(pack.hostPath), pack.baseOffset);
}

int locatePackEntry(Engine& engine, FileLocation& location, std::string_view name) {
    const PackDirectory& dir = engine.files.directory;
    // The slots are sorted by CRC, so lower_bound finds the first slot with this CRC in
    // logarithmic time, and the loop walks only the slots that share it.
    uint32_t crc = Crc32(name);
    auto first = std::lower_bound(dir.slots.begin(), dir.slots.end(), crc,
                                  [](const PackSlot& s, uint32_t c) { return s.crc < c; });
    for (auto it = first; it != dir.slots.end() && it->crc == crc; ++it) {
        // Names with the same CRC are told apart by the name itself.
        if (dir.nameOf(*it) != name) continue;
        location.packNumber = static_cast<int32_t>(it->packNumber);
        PackFile file;
        // The pack is opened only to prove that it still can be, and the handle is then dropped.
        // packNumber is already set when -2 is returned.
        if (!OpenPack(engine, it->packNumber, file)) return -2;
        location.kind = static_cast<FileKind>(it->kind);
        // Stepping past the length byte, the name and the kind byte lands on the compression byte,
        // where ReadPackEntryHead starts. Example: a length byte at 100 with a 10-byte name gives
        // 112.
        location.entryPosition = it->entryPosition + 1 + it->nameLength + 1;
        // This is an index into the sorted, compacted slots, so it holds only until the directory
        // is rebuilt.
        location.packSlot = static_cast<int32_t>(it - dir.slots.begin());
        return static_cast<int>(FileSource::Pack);
    }
    return 0;
}

int readPackEntry(Engine& engine, FileLocation& location, std::string_view name) {
    const FileState& f = engine.files;
    // A negative pack number, or one past the list, fails as a read error naming the file.
    if (location.packNumber < 0 || static_cast<size_t>(location.packNumber) >= f.packs.size())
        return ReadFailure(engine, -3, 901040, {FormatArg(name)});
    const std::string& packName = f.packs[location.packNumber].name;
    PackFile file;
    if (!OpenPack(engine, static_cast<uint32_t>(location.packNumber), file))
        return ReadFailure(engine, -3, 901040, {FormatArg(packName)});
    RepairReport report;
    std::vector<uint8_t> data;
    PackStatus status = ReadPackEntryData(file, location.entryPosition, data, &report);
    // The repair traces are taken from the report, so they appear even when the read ends in
    // failure.
    if (report.repairDataPresent)
        TraceSjis(engine, "[%s] ファイルに破損が見つかりました。修復を試みます。", name);
    if (report.repaired) TraceSjis(engine, "[%s] ファイルの修復に成功しました。", name);
    // Ok and Repaired both hand over the data. Every other status gives a numbered error and -2 or
    // -3, and the remaining ones, such as OutOfRange and Damaged, name both the pack and the file.
    switch (status) {
        case PackStatus::Ok:
        case PackStatus::Repaired:
            location.size = static_cast<int32_t>(data.size());
            location.data = std::move(data);
            return 0;
        case PackStatus::BadCompression:
            return ReadFailure(engine, -3, 901040, {FormatArg(packName)});
        case PackStatus::TooLarge:
            return ReadFailure(engine, -3, 104030, {FormatArg(name)});
        case PackStatus::BufferTooSmall:
            return ReadFailure(engine, -2, 900040, {FormatArg(name)});
        case PackStatus::InflateFailed:
            return ReadFailure(engine, -2, 106010, {FormatArg(name)});
        default:
            return ReadFailure(engine, -2, 104100, {FormatArg(packName), FormatArg(name)});
    }
}

}  // namespace kr
