/*
 * Reads the pack format. A pack starts with a header (magic, version, entry count and directory
 * size), followed by a directory of entries whose names are stored bit-inverted behind a length
 * byte. Each entry's data is stored plain or as a zlib stream and is checked by an Adler-32 over
 * the stored bytes; an optional repair block of per-block CRC checks and one XOR parity block
 * follows those bytes. PackFile gives bounded reads over a host file from a base offset, or over a
 * memory span. ReadPackHeader runs before ReadPackDirectory, and ReadPackEntryData reads one entry
 * from its head, inflating and, on damage, repairing it. MakeRepairBlock writes the block that
 * repairEntry reads.
 */
#include "files/pack_format.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/byte_reader.h"
#include "core/checksum.h"
#include "core/sjis.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// The table starts as the identity and each listed pair is swapped both ways, so only these 24
// values change and applying the table twice gives back any byte. The static_asserts below check
// this at compile time.
constexpr std::array<uint8_t, 256> MakeNameLengthTable() {
    constexpr uint8_t kPairs[12][2] = {{1, 200},  {3, 77},  {7, 150},  {12, 99},  {18, 240}, {25, 130},
                                       {33, 181}, {40, 66}, {52, 222}, {60, 111}, {85, 170}, {101, 254}};
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    for (const auto& p : kPairs) {
        t[p[0]] = p[1];
        t[p[1]] = p[0];
    }
    return t;
}
constexpr std::array<uint8_t, 256> kNameLengthTable = MakeNameLengthTable();

// This proves t[t[i]] == i for every byte, so one table serves to turn a length byte either way.
constexpr bool IsInvolution(const std::array<uint8_t, 256>& t) {
    for (int i = 0; i < 256; ++i)
        if (t[t[i]] != i) return false;
    return true;
}
static_assert(IsInvolution(kNameLengthTable), "the name-length table must be its own inverse");
static_assert(kNameLengthTable[1] == 200 && kNameLengthTable[254] == 101 && kNameLengthTable[2] == 2);

constexpr uint8_t kPackMagic[4] = {'K', 'P', 'F', 0};

// Lets unique_ptr free the decompressor with libdeflate's own function.
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Each thread gets its own decompressor, made on first use and freed when the thread exits,
// because a libdeflate decompressor must not be used by two threads at once. The result is null if
// allocation fails, and InflatePackData checks for that.
libdeflate_decompressor* ThreadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

// This rounds up: 0 bytes give 0 blocks, and kRepairBlockSize + 1 bytes give 2.
uint32_t BlockCount(size_t bytes) {
    return static_cast<uint32_t>((bytes + kRepairBlockSize - 1) / kRepairBlockSize);
}

}  // namespace

const std::array<uint8_t, 256>& PackNameLengthTable() {
    return kNameLengthTable;
}

const char* PackStatusText(PackStatus status) {
    switch (status) {
        case PackStatus::Ok:
            return "intact";
        case PackStatus::Repaired:
            return "repaired";
        case PackStatus::OpenFailed:
            return "cannot be opened";
        case PackStatus::NotAPack:
            return "not a pack (wrong magic)";
        case PackStatus::OldVersion:
            return "pack format version too old";
        case PackStatus::BadDirectory:
            return "header or directory truncated or inconsistent";
        case PackStatus::BadCompression:
            return "unknown compression value";
        case PackStatus::OutOfRange:
            return "entry record, data or sizes lie outside the pack";
        case PackStatus::TooLarge:
            return "unpacked size too large to hold";
        case PackStatus::Damaged:
            return "damaged and not repairable";
        case PackStatus::BufferTooSmall:
            return "inflates to more than its unpacked size";
        case PackStatus::InflateFailed:
            return "decompressor failed";
    }
    return "unknown status";
}

// ---- PackFile --------------------------------------------------------------------------

bool PackFile::open(std::unique_ptr<FileReader> file, uint64_t baseOffset) {
    // Closing first means a failed open leaves the object closed rather than still on the old
    // file. Positions are relative to the base: for a 5000-byte file at base 1200, size() is 3800
    // and position 0 reads file byte 1200.
    close();
    if (!file) return false;
    const uint64_t end = file->size();
    if (end < baseOffset) return false;
    file_ = std::move(file);
    base_ = baseOffset;
    size_ = end - baseOffset;
    pos_ = 0;
    inMemory_ = false;
    open_ = true;
    return true;
}

// The span refers to the caller's bytes, so they must stay alive while the PackFile reads them.
void PackFile::openMemory(std::span<const uint8_t> bytes) {
    close();
    memory_ = bytes;
    inMemory_ = true;
    base_ = 0;
    size_ = bytes.size();
    pos_ = 0;
    open_ = true;
}

void PackFile::close() {
    file_.reset();
    memory_ = {};
    open_ = false;
    size_ = pos_ = base_ = 0;
}

// Seeking to exactly size_ is allowed, so a zero-byte read at the end still succeeds.
bool PackFile::seek(uint64_t pos) {
    if (!open_ || pos > size_) return false;
    pos_ = pos;
    return true;
}

bool PackFile::readBytes(void* out, size_t count) {
    // seek and successful reads keep pos_ at or below size_, so the subtraction cannot wrap. A
    // read that would pass the end fails without moving the position.
    if (!open_ || count > size_ - pos_) return false;
    if (count == 0) return true;
    if (inMemory_) {
        std::memcpy(out, memory_.data() + pos_, count);
    } else if (!file_->readAt(base_ + pos_, out, count)) {
        return false;  // the file shrank under us: the short read is reported
    }
    pos_ += count;
    return true;
}

bool PackFile::readUint32(uint32_t& out) {
    uint8_t b[4];
    if (!readBytes(b, 4)) return false;
    // The value is little-endian.
    out = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
          static_cast<uint32_t>(b[3]) << 24;
    return true;
}

// ---- Header and directory --------------------------------------------------------------

PackStatus ReadPackHeader(PackFile& file, PackHeader& header) {
    uint8_t magic[4];
    // Any failure here counts as NotAPack, including a file shorter than four bytes, and AddPack
    // skips such a file rather than reporting an error.
    if (!file.seek(0) || !file.readBytes(magic, 4) || std::memcmp(magic, kPackMagic, 4) != 0)
        return PackStatus::NotAPack;
    if (!file.readUint32(header.version) || !file.readUint32(header.entryCount) ||
        !file.readUint32(header.directorySize))
        return PackStatus::BadDirectory;
    // Every version from kPackMinimumVersion up is accepted; no upper bound is checked.
    if (header.version < kPackMinimumVersion) return PackStatus::OldVersion;
    return PackStatus::Ok;
}

PackStatus ParsePackDirectory(std::span<const uint8_t> directory, uint32_t entryCount,
                              std::vector<PackDirectoryEntry>& entries) {
    entries.clear();
    // Every entry takes at least its fixed fields: a count the directory cannot hold is refused
    // before anything is reserved for it.
    if (entryCount > directory.size() / kPackEntryFixedSize) return PackStatus::BadDirectory;
    entries.reserve(entryCount);
    ByteReader r(directory);
    for (uint32_t i = 0; i < entryCount; ++i) {
        PackDirectoryEntry e;
        size_t offset = r.pos();
        // The fields are read without checking each one; r.ok() afterwards tells whether any of
        // them ran past the directory, and if so the whole list is dropped.
        e.crc = r.u32();
        // An entry holds, in order: the CRC, the length byte, the name, the kind, the compression,
        // the unpacked size, the packed size, the data position and the checksum.
        size_t length = DecodePackNameLength(r.u8());
        auto name = r.bytes(length);
        e.kind = r.u8();
        e.compression = r.u8();
        e.unpackedSize = r.u32();
        e.packedSize = r.u32();
        e.dataPosition = r.u32();
        e.checksum = r.u32();
        if (!r.ok()) {
            entries.clear();
            return PackStatus::BadDirectory;
        }
        e.name.resize(name.size());
        // Every name byte is stored with its bits inverted, so ~ restores it.
        for (size_t k = 0; k < name.size(); ++k) e.name[k] = static_cast<char>(~name[k]);
        // This is absolute in the pack: the header size, plus the entry's offset in the directory,
        // plus the four CRC bytes, which gives the length byte. The first entry's length byte is
        // therefore at kPackHeaderSize + 4.
        e.namePosition = static_cast<uint32_t>(kPackHeaderSize + offset + 4);
        entries.push_back(std::move(e));
    }
    return PackStatus::Ok;
}

PackStatus ReadPackDirectory(PackFile& file, const PackHeader& header,
                             std::vector<PackDirectoryEntry>& entries) {
    entries.clear();
    // The directory must fit between the header and the end of the file. The test is written as a
    // subtraction so that a huge directorySize cannot overflow it.
    if (file.size() < kPackHeaderSize || header.directorySize > file.size() - kPackHeaderSize)
        return PackStatus::BadDirectory;
    if (header.entryCount > header.directorySize / kPackEntryFixedSize) return PackStatus::BadDirectory;
    std::vector<uint8_t> directory(header.directorySize);
    if (!file.seek(kPackHeaderSize) || !file.readBytes(directory.data(), directory.size()))
        return PackStatus::BadDirectory;
    return ParsePackDirectory(directory, header.entryCount, entries);
}

// ---- Entries ---------------------------------------------------------------------------

PackStatus ReadPackEntryHead(PackFile& file, uint64_t headPosition, PackEntryHead& head) {
    uint8_t raw[kPackEntryHeadSize];
    // The head is the fixed run of fields after an entry's kind byte. A head cut off by the end of
    // the pack counts as OutOfRange.
    if (!file.seek(headPosition) || !file.readBytes(raw, sizeof raw)) return PackStatus::OutOfRange;
    ByteReader r(raw);
    head.compression = r.u8();
    head.unpackedSize = r.u32();
    head.packedSize = r.u32();
    head.dataPosition = r.u32();
    head.checksum = r.u32();
    // Only 0 (stored) and 1 (zlib) are known.
    if (head.compression > 1) return PackStatus::BadCompression;
    uint64_t stored = head.storedCount();
    // The stored bytes must lie inside the pack starting at dataPosition; the test subtracts so
    // that it cannot overflow.
    if (head.dataPosition > file.size() || stored > file.size() - head.dataPosition)
        return PackStatus::OutOfRange;
    // Larger sizes are refused because readPackEntry keeps the size in an int32_t.
    if (head.unpackedSize > static_cast<uint32_t>(INT32_MAX)) return PackStatus::TooLarge;
    if (head.compression == 1 && head.unpackedSize > head.packedSize * kMaxInflateRatio)
        return PackStatus::OutOfRange;
    return PackStatus::Ok;
}

// Returns 0 when the checksum already matches, 1 when parity restored the bytes, and -1 otherwise.
// The repair block is read from the file's current position, so the caller must have just read the
// stored bytes. It holds the parity length, the block count, two check bytes per block (the low 16
// bits of the block's CRC, little-endian) and the parity block.
int repairEntry(PackFile& file, std::span<uint8_t> data, uint32_t checksum, RepairReport* report) {
    RepairReport local;
    // Callers may pass null; a local report then takes the flags.
    RepairReport& rep = report ? *report : local;
    rep = RepairReport{};
    if (Adler32(data) == checksum) {
        rep.checksumMatched = true;
        return 0;
    }
    uint32_t parityLength = 0, blockCount = 0;
    // A failed read or a zero length means there is no repair block, and the entry is simply
    // damaged.
    if (!file.readUint32(parityLength) || parityLength == 0) return -1;
    rep.repairDataPresent = true;
    // The parameters must describe these bytes before anything is read or indexed with them.
    const uint32_t blocks = BlockCount(data.size());
    // Both parameters must match the bytes in hand, so the checks and the parity block below are
    // indexed within range.
    if (!file.readUint32(blockCount) || parityLength != kRepairBlockSize || blockCount != blocks) {
        rep.repairDataMalformed = true;
        return -1;
    }
    std::vector<uint8_t> checks(static_cast<size_t>(blocks) * 2);
    std::array<uint8_t, kRepairBlockSize> parity{};
    if (!file.readBytes(checks.data(), checks.size()) || !file.readBytes(parity.data(), parity.size())) {
        rep.repairDataMalformed = true;
        return -1;
    }
    rep.attempted = true;

    // current becomes the XOR of every block as read, with a short last block padded by zeros.
    // MakeRepairBlock computed the same XOR over the intact bytes.
    std::array<uint8_t, kRepairBlockSize> current{};
    for (size_t start = 0; start < data.size(); start += kRepairBlockSize) {
        size_t len = std::min<size_t>(kRepairBlockSize, data.size() - start);
        for (size_t k = 0; k < len; ++k) current[k] ^= data[start + k];
    }
    // A block is marked damaged when the low 16 bits of its CRC differ from its stored check.
    for (uint32_t j = 0; j < blocks; ++j) {
        size_t start = static_cast<size_t>(j) * kRepairBlockSize;
        size_t len = std::min<size_t>(kRepairBlockSize, data.size() - start);
        uint16_t want = static_cast<uint16_t>(checks[2 * j] | checks[2 * j + 1] << 8);
        if (static_cast<uint16_t>(Crc32(data.subspan(start, len))) != want) rep.damagedBlocks.push_back(j);
    }
    // When exactly one block is damaged, parity ^ current equals that block's error, so XOR-ing it
    // in restores the original bytes. With more than one damaged block, the first takes the
    // combined difference and the final checksum decides the result.
    for (uint32_t j : rep.damagedBlocks) {
        size_t start = static_cast<size_t>(j) * kRepairBlockSize;
        size_t len = std::min<size_t>(kRepairBlockSize, data.size() - start);
        for (size_t k = 0; k < len; ++k) {
            // A byte where parity and current already agree needs no change. Setting current to
            // parity afterwards stops a later damaged block from being changed for the same
            // difference.
            if (parity[k] == current[k]) continue;
            // current[k] holds this byte XOR the others: stored parity XOR the others is the lost byte.
            data[start + k] = static_cast<uint8_t>(parity[k] ^ current[k] ^ data[start + k]);
            current[k] = parity[k];
        }
    }
    // The result depends on the Adler-32 of the whole entry; on failure, damagedBlocks stays in
    // the report.
    if (Adler32(data) != checksum) return -1;
    rep.repaired = true;
    return 1;
}

// out must be exactly the promised unpacked size, because a shorter result counts as Damaged.
PackStatus InflatePackData(std::span<const uint8_t> stream, std::span<uint8_t> out) {
    libdeflate_decompressor* d = ThreadDecompressor();
    if (!d) return PackStatus::InflateFailed;
    size_t produced = 0;
    libdeflate_result r =
        libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &produced);
    switch (r) {
        case LIBDEFLATE_SUCCESS:
            // A stream that ends early is as wrong as a bad one: the entry promised more bytes.
            return produced == out.size() ? PackStatus::Ok : PackStatus::Damaged;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            // This means the stream holds more than out can take.
            return PackStatus::BufferTooSmall;
        case LIBDEFLATE_BAD_DATA:
        case LIBDEFLATE_SHORT_OUTPUT:
            return PackStatus::Damaged;
    }
    // Any other libdeflate result is treated as a decompressor failure.
    return PackStatus::InflateFailed;
}

namespace {

// A claim up to this size (or this many times the stored bytes) gets its buffer at once and
// the fast one-shot inflate; a larger one is inflated in steps that grow the buffer.
constexpr uint32_t kTrustedUnpackedSize = 16u << 20;
// Example: 1 MiB stored claiming 8 MiB is inflated in one shot. 4 MiB stored claiming 100 MiB is
// inflated in steps, since 100 MiB exceeds both 16 MiB and 32 MiB.
constexpr uint64_t kTrustedRatio = 8;
// The stepped buffer starts at 256 KiB and then doubles.
constexpr size_t kFirstStep = 256u << 10;

// Ends the zlib stream on every return path once inflateInit has succeeded.
struct ZStream {
    z_stream z{};
    bool open = false;
    ~ZStream() {
        if (open) inflateEnd(&z);
    }
};

// out starts empty and grows to 256 KiB, 512 KiB, 1 MiB and so on, capped at unpackedSize. A false
// large claim therefore costs only as much memory as the stream actually produces.
PackStatus InflateInSteps(std::span<const uint8_t> stream, uint32_t unpackedSize, std::vector<uint8_t>& out) {
    ZStream s;
    if (inflateInit(&s.z) != Z_OK) return PackStatus::InflateFailed;
    s.open = true;
    s.z.next_in = const_cast<Bytef*>(stream.data());
    s.z.avail_in = static_cast<uInt>(stream.size());
    size_t produced = 0;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() == unpackedSize) {
                // Full: the stream must end here; one more byte would be too many.
                uint8_t extra = 0;
                s.z.next_out = &extra;
                s.z.avail_out = 1;
                int r = inflate(&s.z, Z_FINISH);
                // Z_STREAM_END with the spare byte untouched means exactly unpackedSize bytes. A
                // written spare byte means the stream holds more, which gives BufferTooSmall;
                // otherwise the stream did not end, which gives Damaged.
                if (r == Z_STREAM_END && s.z.avail_out == 1) return PackStatus::Ok;
                return s.z.avail_out == 0 ? PackStatus::BufferTooSmall : PackStatus::Damaged;
            }
            // On the first pass out is empty, so std::max picks kFirstStep.
            out.resize(std::min<size_t>(unpackedSize, std::max(kFirstStep, out.size() * 2)));
        }
        s.z.next_out = out.data() + produced;
        s.z.avail_out = static_cast<uInt>(out.size() - produced);
        int r = inflate(&s.z, Z_NO_FLUSH);
        // produced is recomputed from avail_out because inflate may fill only part of the room it
        // was given.
        produced = out.size() - s.z.avail_out;
        if (r == Z_STREAM_END) {
            out.resize(produced);
            // A stream that ends before unpackedSize bytes is Damaged.
            return produced == unpackedSize ? PackStatus::Ok : PackStatus::Damaged;
        }
        if (r == Z_MEM_ERROR) return PackStatus::InflateFailed;
        // Bad data, or the input ran out before the stream ended.
        if (r != Z_OK && !(r == Z_BUF_ERROR && s.z.avail_out == 0)) return PackStatus::Damaged;
        // The input has run out while there is still room, so the stream is cut short.
        if (s.z.avail_in == 0 && s.z.avail_out != 0) return PackStatus::Damaged;
    }
}

}  // namespace

// Chooses the one-shot or the stepped inflate. An allocation failure on either path releases out
// and reports TooLarge.
PackStatus InflatePackEntry(std::span<const uint8_t> stream, uint32_t unpackedSize, std::vector<uint8_t>& out) {
    try {
        if (unpackedSize <= kTrustedUnpackedSize || unpackedSize <= stream.size() * kTrustedRatio) {
            out.resize(unpackedSize);  // every byte is overwritten
            return InflatePackData(stream, out);
        }
        out.clear();
        return InflateInSteps(stream, unpackedSize, out);
    } catch (const std::bad_alloc&) {
        out = {};
        return PackStatus::TooLarge;
    }
}

// Reads the head, then either the stored bytes, checked and possibly repaired, or the packed
// bytes, which are inflated. Damaged packed bytes get one repair from the repair block and a
// second inflate.
PackStatus ReadPackEntryData(PackFile& file, uint64_t headPosition, std::vector<uint8_t>& out,
                             RepairReport* report) {
    if (report) *report = RepairReport{};
    PackEntryHead head;
    PackStatus status = ReadPackEntryHead(file, headPosition, head);
    if (status != PackStatus::Ok) return status;
    // The stream's buffer is filled by the read: it needs no zeroing. A stored entry's size
    // is checked against the pack's length, so it may be allocated as it stands.
    std::unique_ptr<uint8_t[]> packedBuffer;
    try {
        if (head.compression == 0) out.resize(head.unpackedSize);  // every byte is overwritten below
        if (head.compression == 1) packedBuffer.reset(new uint8_t[head.packedSize]);
    } catch (const std::bad_alloc&) {
        out = {};
        return PackStatus::TooLarge;
    }
    // For a stored entry this span is empty and unused.
    std::span<uint8_t> packed(packedBuffer.get(), head.compression == 1 ? head.packedSize : 0);
    if (head.compression == 0) {
        if (!file.seek(head.dataPosition) || !file.readBytes(out.data(), out.size()))
            return PackStatus::OutOfRange;
        // The file now sits right after the data, which is where repairEntry expects the repair
        // block.
        int r = repairEntry(file, out, head.checksum, report);
        return r < 0 ? PackStatus::Damaged : r == 1 ? PackStatus::Repaired : PackStatus::Ok;
    }
    if (!file.seek(head.dataPosition) || !file.readBytes(packed.data(), packed.size()))
        return PackStatus::OutOfRange;
    status = InflatePackEntry(packed, head.unpackedSize, out);
    // Only Damaged leads to a repair; every other status is returned as it is.
    if (status != PackStatus::Damaged) return status;
    // Inflation does not move the file, so it still sits after the packed bytes. The checksum
    // covers the packed bytes: if r is 0 they were intact, and the second inflate is expected to
    // report Damaged again.
    int r = repairEntry(file, packed, head.checksum, report);
    if (r < 0) return PackStatus::Damaged;
    status = InflatePackEntry(packed, head.unpackedSize, out);
    // The result is Repaired only when parity changed the bytes and the second inflate succeeded.
    if (status == PackStatus::Ok && r == 1) return PackStatus::Repaired;
    return status;
}

// For 2 × kRepairBlockSize + 10 bytes there are 3 blocks, so the output holds 8 header bytes, 6
// check bytes and a parity block whose first 10 bytes XOR all three blocks while the rest XOR two.
// Empty input gives 0 blocks and an all-zero parity block.
std::vector<uint8_t> MakeRepairBlock(std::span<const uint8_t> stored) {
    const uint32_t blocks = BlockCount(stored.size());
    std::vector<uint8_t> out(8 + static_cast<size_t>(blocks) * 2 + kRepairBlockSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, kRepairBlockSize);
    put32(4, blocks);
    uint8_t* parity = out.data() + 8 + static_cast<size_t>(blocks) * 2;
    for (uint32_t j = 0; j < blocks; ++j) {
        size_t start = static_cast<size_t>(j) * kRepairBlockSize;
        size_t len = std::min<size_t>(kRepairBlockSize, stored.size() - start);
        uint16_t check = static_cast<uint16_t>(Crc32(stored.subspan(start, len)));
        out[8 + 2 * j] = static_cast<uint8_t>(check);
        out[8 + 2 * j + 1] = static_cast<uint8_t>(check >> 8);
        for (size_t k = 0; k < len; ++k) parity[k] ^= stored[start + k];
    }
    return out;
}

// Maps the last four characters, in any ASCII case, to a kind whose number indexes FileKindText;
// for example ".PSD" gives 7, "psd". Shorter names and other endings give 0.
uint8_t FileKindFromName(std::string_view name) {
    if (name.size() < 4) return 0;
    std::string tail = SjisLowerAscii(name.substr(name.size() - 4));
    static constexpr struct {
        const char* ext;
        uint8_t kind;
    } kKinds[] = {{".bmp", 1}, {".png", 2}, {".jpg", 3}, {".gif", 4}, {".psd", 7}, {".wav", 5}, {".ogg", 6}};
    for (const auto& k : kKinds)
        if (tail == k.ext) return k.kind;
    return 0;
}

const char* FileKindText(uint8_t kind) {
    static constexpr const char* kNames[] = {"other", "bmp", "png", "jpeg", "gif", "wav", "ogg", "psd"};
    // Kinds past 7 give "unknown".
    return kind < 8 ? kNames[kind] : "unknown";
}

}  // namespace kr
