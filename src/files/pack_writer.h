#pragma once
// Writes .kpf packs (used by krpack and the tests; the engine only reads them) and builds
// single-file executables. Entries get repair data; names are stored lower-cased.
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace kr {

struct PackWriterEntry {
    std::string name;  // Shift-JIS game name with '\' separators
    uint8_t kind = 0;  // FileKind; see FileKindFromName
    // Supplies the entry's bytes when the writer reaches it, so that only one file is held at
    // a time. Returns false with `error` set when they cannot be had.
    std::function<bool(std::vector<uint8_t>& bytes, std::string& error)> load;
    bool store = false;  // keep this entry uncompressed
    // Raw copy of another pack's entry: `load` gives the stored bytes as they are, with this
    // compression value and unpacked size.
    bool raw = false;
    uint8_t compression = 0;
    uint32_t unpackedSize = 0;
};

struct PackWriteOptions {
    bool storeOnly = false;  // --store: no entry is compressed
    int level = 9;           // zlib compression level
    // Called after each entry with the entries done, their count and the input bytes so far.
    std::function<void(size_t done, size_t count, uint64_t bytesIn)> progress;
};

struct PackWriteStats {
    uint64_t bytesIn = 0, bytesOut = 0;
    size_t compressed = 0, stored = 0;
};

// Writes a pack to a seekable stream, starting at its current position. False with `error`
// set on a bad name (empty, longer than 255 bytes, a duplicate), an entry that cannot be
// loaded, or a pack past 4 GiB.
[[nodiscard]] bool WritePack(std::ostream& out, const std::vector<PackWriterEntry>& entries,
               const PackWriteOptions& options, std::string& error, PackWriteStats* stats = nullptr);

// A pack image in memory from (name, bytes) pairs (tests and fuzz targets).
struct PackImageFile {
    std::string name;
    std::vector<uint8_t> bytes;
    bool store = false;
};
std::vector<uint8_t> BuildPackImage(const std::vector<PackImageFile>& files);

}  // namespace kr
