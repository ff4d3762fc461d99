#pragma once
// A game folder in a temporary directory with a fresh engine over it, and helpers to write
// loose files and packs into it and to take pack images apart.
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "files/file_access.h"
#include "files/pack_archive.h"
#include "files/pack_format.h"
#include "files/pack_writer.h"
#include "platform/system.h"
#include "test_support.h"

namespace kr::test {

inline std::vector<uint8_t> Bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}
inline std::string Text(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}
inline std::string Sjis(std::string_view utf8) {
    return Utf8ToCp932(utf8);
}

inline PackImageFile Entry(std::string name, std::string_view bytes, bool store = false) {
    return PackImageFile{std::move(name), Bytes(bytes), store};
}

// Bytes that do not compress, from a fixed seed.
inline std::string Noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

inline void Put32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline std::vector<PackDirectoryEntry> DirectoryOf(const std::vector<uint8_t>& image) {
    PackFile file;
    file.openMemory(image);
    PackHeader header;
    std::vector<PackDirectoryEntry> entries;
    if (ReadPackHeader(file, header) == PackStatus::Ok) (void)ReadPackDirectory(file, header, entries);  // entries stay empty on failure
    return entries;
}

inline const PackDirectoryEntry& Find(const std::vector<PackDirectoryEntry>& entries, std::string_view name) {
    for (const auto& e : entries)
        if (e.name == name) return e;
    static PackDirectoryEntry none;
    ADD_FAILURE() << "no entry " << name;
    return none;
}

struct GameFolder {
    TempDir dir;
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    std::unique_ptr<Engine> engine;

    GameFolder() { reset(); }
    // A fresh engine over the same folder (start-up state, no errors reported yet).
    void reset() {
        engine = std::make_unique<Engine>(*platform);
        engine->core.gameFolder = dir.path().string() + "/";
    }
    Engine& e() { return *engine; }

    void loose(const std::string& utf8Path, std::string_view bytes) {
        WriteFile(dir / utf8Path, std::string(bytes));
    }
    void pack(const std::string& utf8Path, const std::vector<PackImageFile>& files) {
        image(utf8Path, BuildPackImage(files));
    }
    void image(const std::string& utf8Path, const std::vector<uint8_t>& bytes) {
        WriteFile(dir / utf8Path, std::string(bytes.begin(), bytes.end()));
    }
    int build() { return buildPackDirectory(*engine); }

    // The file's bytes through loadEngineFile, or "<error NNNNNN>" for the first stop error.
    std::string load(std::string_view name) {
        std::vector<uint8_t> out;
        if (loadEngineFile(*engine, name, out) != 0) return "<error " + std::to_string(stopNumber()) + ">";
        return Text(out);
    }
    int stopNumber() const { return engine->errors.stopReported ? engine->errors.firstStopNumber : 0; }
};

}  // namespace kr::test
