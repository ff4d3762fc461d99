#pragma once
// The .kpf pack archive format and its reader. This layer knows nothing of the engine: it
// returns a status, and the engine (numbered errors) and krpack (messages) each say it
// their own way, so that tool and engine never disagree about a pack.
//
// Layout (little-endian, positions relative to the pack's start):
//   header (32 bytes): "KPF\0", version, entry count, directory size, 16 reserved bytes
//   directory at 32: per entry CRC-32 of the lower-case name, scrambled name length,
//     inverted name bytes, kind, compression, unpacked size, packed size, data position,
//     Adler-32 of the stored bytes (L + 23 bytes for a name of L bytes)
//   data: each entry's stored bytes, then its repair block (parity length P, block count
//     N, N 16-bit block checks, P parity bytes)
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace kr {

constexpr uint32_t kPackVersion = 474;         // written by this implementation
constexpr uint32_t kPackMinimumVersion = 234;  // oldest version read
constexpr size_t kPackHeaderSize = 32;
constexpr size_t kPackEntryFixedSize = 23;  // a directory entry without its name
constexpr size_t kPackEntryHeadSize = 17;   // compression .. checksum
constexpr size_t kPackMaxNameLength = 255;
constexpr uint32_t kRepairBlockSize = 1024;  // the parity length P and the block size
// A zlib stream expands its input at most this much (deflate's limit is about 1032:1).
constexpr uint64_t kMaxInflateRatio = 1032;

// Name-length scrambling: a table T that is the identity with twelve pairs exchanged, so
// that T is its own inverse. A name of L bytes stores 255 - T[L]; stored byte b reads as
// T[255 - b].
const std::array<uint8_t, 256>& PackNameLengthTable();
inline uint8_t EncodePackNameLength(size_t length) {
    return static_cast<uint8_t>(255 - PackNameLengthTable()[length & 0xFF]);
}
inline size_t DecodePackNameLength(uint8_t stored) {
    return PackNameLengthTable()[255 - stored];
}

enum class PackStatus : uint8_t {
    Ok,
    Repaired,        // read after the repair of one damaged block
    OpenFailed,      // the host file cannot be opened
    NotAPack,        // another magic: not an error, the file is skipped
    OldVersion,      // format version below 234
    BadDirectory,    // header or directory truncated or inconsistent
    BadCompression,  // a compression value other than 0 and 1
    OutOfRange,      // an entry's record, stored bytes or sizes do not fit in the pack
    TooLarge,        // the unpacked size cannot be held
    Damaged,         // wrong checksum or stream, and the repair could not mend it
    BufferTooSmall,  // the stream inflates to more than the unpacked size
    InflateFailed,   // the decompressor could not run
};
const char* PackStatusText(PackStatus status);

// A pack inside a host file (at a base offset) or in memory. Every read is checked against
// the end of the data: a short read fails, nothing is read past the end.
class PackFile {
public:
    // Reads the pack from `file` (opened by HostServices::openRead) from `baseOffset` on; false
    // when `file` is null or shorter than the offset.
    [[nodiscard]] bool open(std::unique_ptr<FileReader> file, uint64_t baseOffset = 0);
    void openMemory(std::span<const uint8_t> bytes);
    bool isOpen() const { return open_; }
    void close();

    uint64_t size() const { return size_; }  // bytes from the base offset to the end
    uint64_t tell() const { return pos_; }
    bool seek(uint64_t pos);  // relative to the base offset; false past the end
    [[nodiscard]] bool readBytes(void* out, size_t count);
    [[nodiscard]] bool readByte(uint8_t& out) { return readBytes(&out, 1); }
    bool readUint32(uint32_t& out);

private:
    std::unique_ptr<FileReader> file_;
    std::span<const uint8_t> memory_;
    bool inMemory_ = false;
    bool open_ = false;
    uint64_t base_ = 0, size_ = 0, pos_ = 0;
};

struct PackHeader {
    uint32_t version = 0;
    uint32_t entryCount = 0;
    uint32_t directorySize = 0;
};

struct PackDirectoryEntry {
    uint32_t crc = 0;
    uint32_t namePosition = 0;  // position of the scrambled length byte
    std::string name;           // Shift-JIS, as stored
    uint8_t kind = 0;
    uint8_t compression = 0;
    uint32_t unpackedSize = 0;
    uint32_t packedSize = 0;
    uint32_t dataPosition = 0;
    uint32_t checksum = 0;
    // The position of the compression byte, from which an entry read continues.
    uint32_t headPosition() const { return namePosition + 1 + static_cast<uint32_t>(name.size()) + 1; }
};

// Magic, version, entry count and directory size. NotAPack for another magic (or a file too
// short to hold one), BadDirectory for a truncated header, OldVersion below 234.
[[nodiscard]] PackStatus ReadPackHeader(PackFile& file, PackHeader& header);
// The whole directory of a pack whose header was read. The directory must lie inside the
// file and hold `entryCount` entries.
[[nodiscard]] PackStatus ReadPackDirectory(PackFile& file, const PackHeader& header,
                             std::vector<PackDirectoryEntry>& entries);
[[nodiscard]] PackStatus ParsePackDirectory(std::span<const uint8_t> directory, uint32_t entryCount,
                              std::vector<PackDirectoryEntry>& entries);

// The entry fields from the compression byte on.
struct PackEntryHead {
    uint8_t compression = 0;
    uint32_t unpackedSize = 0, packedSize = 0, dataPosition = 0, checksum = 0;
    // Bytes stored in the pack: the packed size when compressed, else the unpacked size.
    uint32_t storedCount() const { return compression == 1 ? packedSize : unpackedSize; }
};
// Reads the head at `headPosition` and checks it: compression 0 or 1, stored bytes inside the
// pack, an unpacked size that the stored bytes can produce and a buffer can hold.
[[nodiscard]] PackStatus ReadPackEntryHead(PackFile& file, uint64_t headPosition, PackEntryHead& head);

// What the repair found, for callers that report it (the engine's trace, krpack verify).
struct RepairReport {
    bool checksumMatched = false;  // the stored bytes were intact
    bool attempted = false;        // repair data was present and well-formed
    bool repairDataPresent = false;
    bool repairDataMalformed = false;  // P or N not as the stored bytes require, or cut short
    std::vector<uint32_t> damagedBlocks;
    bool repaired = false;
};

// Checks `data` (the stored bytes of an entry) against `checksum` and, when it differs,
// repairs one damaged 1024-byte block from the repair block that follows the stored bytes;
// `pack` must stand directly after them. Returns 0 when the checksum already matches, 1 when
// the data was repaired, -1 when it could not be.
[[nodiscard]] int repairEntry(PackFile& pack, std::span<uint8_t> data, uint32_t checksum, RepairReport* report = nullptr);

// Inflates a zlib stream into exactly out.size() bytes: Ok, Damaged (bad data, or fewer
// bytes than expected), BufferTooSmall, InflateFailed.
[[nodiscard]] PackStatus InflatePackData(std::span<const uint8_t> stream, std::span<uint8_t> out);

// Inflates a zlib stream that must give exactly `unpackedSize` bytes into `out`, with the
// statuses of InflatePackData (TooLarge when memory runs out). The size is an entry's claim:
// memory is taken by what the stream really produces, so a claim far above what the stream
// holds costs nothing; only a small claim is trusted for a buffer of its size at once.
[[nodiscard]] PackStatus InflatePackEntry(std::span<const uint8_t> stream, uint32_t unpackedSize,
                                          std::vector<uint8_t>& out);

// Reads the entry whose head is at `headPosition`, inflating and repairing as needed.
[[nodiscard]] PackStatus ReadPackEntryData(PackFile& file, uint64_t headPosition, std::vector<uint8_t>& out,
                             RepairReport* report = nullptr);

// The repair block for `stored` bytes: P = 1024, N blocks, block checks, parity.
std::vector<uint8_t> MakeRepairBlock(std::span<const uint8_t> stored);

// FileKind of a name by its extension (.bmp .png .jpg .gif .psd .wav .ogg), else 0.
uint8_t FileKindFromName(std::string_view name);
const char* FileKindText(uint8_t kind);

}  // namespace kr
