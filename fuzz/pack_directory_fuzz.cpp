// Pack headers and directories from untrusted bytes: the reader's parse in memory, then the
// engine's whole directory build over the same bytes written as a pack in a game folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "files/file_access.h"
#include "files/pack_archive.h"
#include "files/pack_format.h"

namespace {

// The game folder the pack is written into; removed when the fuzzer exits.
struct TempGameFolder {
    std::filesystem::path path;
    TempGameFolder() {
        path = std::filesystem::temp_directory_path() /
               ("kr-pack-directory-fuzz-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~TempGameFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::filesystem::path GameFolder() {
    static TempGameFolder folder;
    return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);

    kr::PackFile file;
    file.openMemory(bytes);
    kr::PackHeader header;
    std::vector<kr::PackDirectoryEntry> entries;
    if (kr::ReadPackHeader(file, header) == kr::PackStatus::Ok) (void)kr::ReadPackDirectory(file, header, entries);
    // The directory parse alone, over the bytes after the header with a count from the input.
    if (size >= 4) {
        uint32_t count = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8;
        (void)kr::ParsePackDirectory(bytes.subspan(4), count, entries);
    }

    // The engine's path: list, merge, look up the first few names.
    std::filesystem::path folder = GameFolder();
    {
        std::ofstream out(folder / "game.kpf", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto platform = kr::CreateHeadlessPlatform();
    auto engine = std::make_unique<kr::Engine>(*platform);
    engine->core.gameFolder = folder.string() + "/";
    if (kr::buildPackDirectory(*engine) == 0) {
        const kr::PackDirectory& dir = engine->files.directory;
        for (size_t i = 0; i < dir.slots.size() && i < 8; ++i) {
            std::string name(dir.nameOf(dir.slots[i]));
            kr::FileLocation location;
            if (kr::locateFile(*engine, location, name, true) > 0)
                (void)kr::readLocatedFile(*engine, location, name);
        }
    }
    return 0;
}
