#include "files/save_format.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/sjis.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr uint8_t kMagic[4] = {'K', 'R', 'S', 'D'};
// A zlib stream never grows data by more than this factor (deflate's longest match per bit
// pair); a stored length beyond it is a lie, refused before anything is allocated for it.
constexpr uint64_t kMaxInflateRatio = 1032;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Compressor {
    struct Free {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    std::unique_ptr<libdeflate_compressor, Free> level1{libdeflate_alloc_compressor(1)};
};

}  // namespace

int CompleteSaveName(std::string_view name, std::string& out) {
    if (name.size() > kMaxSaveNameBytes) return kSaveNameTooLong;
    std::string lowered = SjisLowerAscii(name);
    for (size_t i = 0; i < lowered.size(); ++i) {
        const auto b = static_cast<uint8_t>(lowered[i]);
        if (IsSjisLeadByte(b) && i + 1 < lowered.size()) {
            ++i;  // a trail byte may be 0x5C and is no separator
            continue;
        }
        if (b == '/' || b == '\\' || b == 0) return kSaveBadSeparator;
    }
    if (lowered == "." || lowered == ".." || lowered.empty()) return kSaveBadSeparator;
    const bool hasExtension = lowered.size() >= 3 && lowered.compare(lowered.size() - 3, 3, ".sd") == 0 &&
                              SjisCutLength(lowered, lowered.size() - 3) == lowered.size() - 3;
    if (!hasExtension) lowered += ".sd";
    out = std::move(lowered);
    return kSaveOk;
}

int ParseSaveIndex(std::span<const uint8_t> file, SaveIndex& out) {
    if (file.size() < 8 || std::memcmp(file.data(), kMagic, 4) != 0) return kSaveBadMagic;
    if (Le32(file.data() + 4) != kSaveVersion) return kSaveBadVersion;
    ByteReader r(file);
    r.skip(8);
    out.recordCount = r.u32();
    r.u32();  // the entry count, always rewritten as 1024
    for (uint32_t& position : out.positions) position = r.u32();
    return r.ok() ? kSaveOk : kSaveDamaged;
}

int ReadSaveRecord(std::span<const uint8_t> bytes, SaveRecordView& out) {
    ByteReader r(bytes);
    out.content = r.u8();
    r.skip(3);
    const uint32_t compressedLength = r.u32();
    out.plainLength = r.u32();
    out.compressed = r.bytes(compressedLength);
    return r.ok() && out.content <= kSavePicture ? kSaveOk : kSaveDamaged;
}

int FindSaveRecord(std::span<const uint8_t> file, const SaveIndex& index, uint32_t number, SaveRecordView& out) {
    if (number < 1 || number > kSaveSlots || index.positions[number - 1] == 0) return kSaveNoRecord;
    const size_t position = index.positions[number - 1];
    if (position < kSaveFirstBlock + 4 || position > file.size()) return kSaveDamaged;
    if (Le32(file.data() + position - 4) != number) return kSaveDamaged;
    return ReadSaveRecord(file.subspan(position), out);
}

namespace {

// The zlib stream's first two bytes for level 1 (32 KB window, no dictionary) and its end.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
constexpr size_t kZlibFraming = sizeof kZlibHeader + 4;
// The first piece's share of a payload compressed in two pieces: finding that piece's last
// block (an inflate of it) costs about three quarters of compressing it, so 36% keeps the two
// threads about equally busy.
constexpr uint64_t kFirstPiecePercent = 36;

void PutRecordHeader(std::vector<uint8_t>& record, uint8_t content, size_t compressed, size_t plain) {
    record[0] = content;
    record[1] = 1;
    Put32(record.data() + 4, static_cast<uint32_t>(compressed));
    Put32(record.data() + 8, static_cast<uint32_t>(plain));
}

libdeflate_compressor* Level1Compressor() {
    thread_local Compressor compressor;
    return compressor.level1.get();
}

bool BuildWhole(uint8_t content, std::span<const uint8_t> payload, std::vector<uint8_t>& record) {
    libdeflate_compressor* compressor = Level1Compressor();
    if (!compressor) return false;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, payload.size());
    record.assign(kSaveRecordHeader + bound, 0);
    const size_t length =
        libdeflate_zlib_compress(compressor, payload.data(), payload.size(), record.data() + kSaveRecordHeader, bound);
    if (length == 0 || length > UINT32_MAX) return false;
    record.resize(kSaveRecordHeader + length);
    PutRecordHeader(record, content, length, payload.size());
    return true;
}

// Where a raw deflate stream's last block begins and where its end-of-block code ends, in
// bits from the stream's start. inflate stops at every block's end (Z_BLOCK) and says whether
// that block was the final one; the output goes round a small buffer, since only the block
// structure is wanted. False unless the stream is whole: `plainSize` bytes, no byte left over.
struct LastBlock {
    uint64_t headerBit = 0, endBit = 0;
};
[[nodiscard]] bool FindLastBlock(std::span<const uint8_t> stream, size_t plainSize, LastBlock& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<uint8_t> scratch(256 * 1024);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    constexpr int kAtBlockEnd = 128, kInFinalBlock = 64, kUnusedBits = 7;
    bool ended = false;
    while (!ended) {
        if (z.avail_out == 0) {
            z.next_out = scratch.data();
            z.avail_out = static_cast<uInt>(scratch.size());
        }
        if (inflate(&z, Z_BLOCK) != Z_OK) break;
        if (!(z.data_type & kAtBlockEnd)) continue;
        const uint64_t bit = uint64_t(z.total_in) * 8 - (z.data_type & kUnusedBits);
        ended = (z.data_type & kInFinalBlock) != 0;
        (ended ? out.endBit : out.headerBit) = bit;  // else the next block's header starts here
    }
    const bool whole = ended && z.total_out == plainSize && z.total_in == stream.size();
    inflateEnd(&z);
    return whole;
}

// Raw deflate of `in` by libdeflate at level 1 into `out`, its last block final. 0 on failure.
size_t DeflateFinal(std::span<const uint8_t> in, std::span<uint8_t> out) {
    libdeflate_compressor* compressor = Level1Compressor();
    return compressor ? libdeflate_deflate_compress(compressor, in.data(), in.size(), out.data(), out.size()) : 0;
}

// Both pieces compressed at once into one buffer, each at its own place, then joined.
bool BuildInTwoPieces(uint8_t content, std::span<const uint8_t> payload, std::vector<uint8_t>& record,
                      const RunTwoPieces& runTwo) {
    const size_t split = static_cast<size_t>(static_cast<uint64_t>(payload.size()) * kFirstPiecePercent / 100);
    const std::span<const uint8_t> in[2] = {payload.first(split), payload.subspan(split)};
    libdeflate_compressor* compressor = Level1Compressor();
    if (!compressor) return false;
    const size_t bound0 = libdeflate_deflate_compress_bound(compressor, in[0].size()) + kNonFinalExtraBytes;
    const size_t bound1 = libdeflate_deflate_compress_bound(compressor, in[1].size());
    const size_t at0 = kSaveRecordHeader + sizeof kZlibHeader, at1 = at0 + bound0;
    record.assign(at1 + bound1 + 4, 0);
    size_t length[2] = {0, 0};
    uint32_t adler[2] = {1, 1};
    runTwo([&](int piece) {
        std::span<uint8_t> out(record.data() + (piece == 0 ? at0 : at1), piece == 0 ? bound0 : bound1);
        length[piece] = piece == 0 ? DeflateNonFinal(in[0], out) : DeflateFinal(in[1], out);
        adler[piece] = libdeflate_adler32(1, in[piece].data(), in[piece].size());
    });
    if (length[0] == 0 || length[1] == 0) return false;
    const size_t compressed = kZlibFraming + length[0] + length[1];
    if (compressed > UINT32_MAX) return false;
    std::memmove(record.data() + at0 + length[0], record.data() + at1, length[1]);
    std::memcpy(record.data() + kSaveRecordHeader, kZlibHeader, sizeof kZlibHeader);
    const uint32_t whole = static_cast<uint32_t>(adler32_combine(adler[0], adler[1], static_cast<z_off_t>(in[1].size())));
    uint8_t* end = record.data() + at0 + length[0] + length[1];
    for (int i = 0; i < 4; ++i) end[i] = static_cast<uint8_t>(whole >> (24 - 8 * i));  // big-endian
    record.resize(kSaveRecordHeader + compressed);
    PutRecordHeader(record, content, compressed, payload.size());
    return true;
}

}  // namespace

// libdeflate always ends with a final block: its BFINAL bit is cleared and an empty stored
// block appended after it.
size_t DeflateNonFinal(std::span<const uint8_t> in, std::span<uint8_t> out) {
    libdeflate_compressor* compressor = Level1Compressor();
    if (!compressor || out.size() <= kNonFinalExtraBytes || in.size() > UINT32_MAX / 2) return 0;
    const size_t length = libdeflate_deflate_compress(compressor, in.data(), in.size(), out.data(),
                                                      out.size() - kNonFinalExtraBytes);
    LastBlock last;
    if (length == 0 || !FindLastBlock(out.first(length), in.size(), last)) return 0;
    out[last.headerBit / 8] &= static_cast<uint8_t>(~(1u << (last.headerBit % 8)));
    const uint64_t endBit = last.endBit;
    // The empty stored block: 3 header bits 000 (not final, stored), a skip to the byte
    // boundary, LEN 0 and NLEN 0xFFFF.
    const size_t lenAt = (endBit + 3 + 7) / 8;
    out[endBit / 8] &= static_cast<uint8_t>((1u << (endBit % 8)) - 1);
    std::fill(out.begin() + static_cast<ptrdiff_t>(endBit / 8 + 1), out.begin() + static_cast<ptrdiff_t>(lenAt), 0);
    const uint8_t lengths[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(out.data() + lenAt, lengths, sizeof lengths);
    return lenAt + sizeof lengths;
}

bool BuildSaveRecord(uint8_t content, std::span<const uint8_t> payload, std::vector<uint8_t>& record,
                     const RunTwoPieces& runTwo) {
    if (payload.size() > UINT32_MAX) return false;
    // The pieces need a second thread's help to gain anything; a failure there leaves the
    // whole payload to one call.
    const bool built = (runTwo && payload.size() >= kSplitPayloadBytes && BuildInTwoPieces(content, payload, record, runTwo)) ||
                       BuildWhole(content, payload, record);
    if (!built) record.clear();
    return built;
}

int InflateSaveRecord(const SaveRecordView& record, std::vector<uint8_t>& payload) {
    if (record.plainLength > record.compressed.size() * kMaxInflateRatio + 64) return kSaveDamaged;
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    thread_local std::unique_ptr<libdeflate_decompressor, Free> decompressor{libdeflate_alloc_decompressor()};
    if (!decompressor) return kSaveDamaged;
    payload.resize(record.plainLength);
    size_t produced = 0;
    const auto result = libdeflate_zlib_decompress(decompressor.get(), record.compressed.data(), record.compressed.size(),
                                                   payload.data(), payload.size(), &produced);
    if (result != LIBDEFLATE_SUCCESS || produced != record.plainLength) {
        payload.clear();
        return kSaveDamaged;
    }
    return kSaveOk;
}

namespace {

struct OldBlock {
    uint32_t number;
    size_t start;  // of the record number before the record
    size_t size;   // record number and record
};

// Every record of a parsed file in file order; false when a block leaves the file, carries
// another number than its entry, or overlaps the block before it.
bool CollectBlocks(std::span<const uint8_t> file, const SaveIndex& index, std::vector<OldBlock>& blocks) {
    for (uint32_t k = 1; k <= kSaveSlots; ++k) {
        SaveRecordView record;
        const int status = FindSaveRecord(file, index, k, record);
        if (status == kSaveNoRecord) continue;
        if (status != kSaveOk) return false;
        blocks.push_back({k, index.positions[k - 1] - 4, 4 + record.size()});
    }
    std::sort(blocks.begin(), blocks.end(), [](const OldBlock& a, const OldBlock& b) { return a.start < b.start; });
    for (size_t i = 1; i < blocks.size(); ++i)
        if (blocks[i - 1].start + blocks[i - 1].size > blocks[i].start) return false;
    return true;
}

void AppendBlock(std::vector<uint8_t>& out, SaveIndex& index, uint32_t number, std::span<const uint8_t> record) {
    const size_t at = out.size();
    out.resize(at + 4 + record.size());
    Put32(out.data() + at, number);
    std::memcpy(out.data() + at + 4, record.data(), record.size());
    index.positions[number - 1] = static_cast<uint32_t>(at + 4);
}

void WriteHeader(std::vector<uint8_t>& out, const SaveIndex& index) {
    std::memcpy(out.data(), kMagic, 4);
    Put32(out.data() + 4, kSaveVersion);
    Put32(out.data() + 8, index.recordCount);
    Put32(out.data() + 12, kSaveSlots);
    for (uint32_t k = 0; k < kSaveSlots; ++k) Put32(out.data() + kSaveHeaderSize + 4 * k, index.positions[k]);
}

}  // namespace

int ComposeSaveFile(std::span<const uint8_t> old, std::span<const std::vector<uint8_t>> pending,
                    std::vector<uint8_t>& out) {
    SaveIndex index;
    std::vector<OldBlock> blocks;
    std::vector<bool> written(pending.size(), false);
    out.clear();
    if (!old.empty()) {
        if (const int status = ParseSaveIndex(old, index); status != kSaveOk) return status;
        if (!CollectBlocks(old, index, blocks)) return kSaveDamaged;
    }
    bool replaces = false;
    for (const OldBlock& b : blocks) replaces |= b.number <= pending.size() && !pending[b.number - 1].empty();

    if (old.empty()) {
        out.assign(kSaveFirstBlock, 0);
    } else if (!replaces) {
        out.assign(old.begin(), old.end());  // appended after everything the file holds
    } else {
        // Rewrite: the old blocks in file order, those with a pending record replaced by it.
        SaveIndex fresh;
        fresh.recordCount = index.recordCount;
        out.assign(kSaveFirstBlock, 0);
        for (const OldBlock& b : blocks) {
            if (b.number <= pending.size() && !pending[b.number - 1].empty()) {
                AppendBlock(out, fresh, b.number, pending[b.number - 1]);
                written[b.number - 1] = true;
            } else {
                AppendBlock(out, fresh, b.number, old.subspan(b.start + 4, b.size - 4));
            }
        }
        index = fresh;
    }
    for (size_t s = 0; s < pending.size() && s < kSaveSlots; ++s) {
        if (pending[s].empty() || written[s]) continue;
        if (out.size() + 4 + pending[s].size() > UINT32_MAX) return kSaveDataTooLarge;
        AppendBlock(out, index, static_cast<uint32_t>(s + 1), pending[s]);
        ++index.recordCount;
    }
    WriteHeader(out, index);
    return kSaveOk;
}

// --- Payloads -------------------------------------------------------------------------------

void BeginVariablePayload(std::vector<uint8_t>& out, uint32_t type, std::span<const uint32_t> dims, uint32_t dataSize) {
    ByteWriter w;
    w.u32(type);
    w.u32(static_cast<uint32_t>(dims.size()));
    for (uint32_t d : dims) w.u32(d);
    w.u32(dataSize);
    out = w.take();
}

int ParseVariablePayload(std::span<const uint8_t> payload, StoredVariable& out) {
    ByteReader r(payload);
    out.type = r.u32();
    out.dimCount = r.u32();
    if (!r.ok()) return kSaveDamaged;
    if (out.type < 1 || out.type > 3 || out.dimCount > out.dims.size()) return kSaveBadFormat;
    for (uint32_t d = 0; d < out.dimCount; ++d) out.dims[d] = r.u32();
    const uint32_t dataSize = r.u32();
    if (!r.ok()) return kSaveDamaged;
    if (dataSize > kMaxSavedDataSize) return kSaveDataTooLarge;
    if (dataSize != r.remaining()) return kSaveDamaged;
    out.data = r.bytes(dataSize);
    return kSaveOk;
}

bool SplitStoredTexts(std::span<const uint8_t> data, uint64_t count, std::vector<std::string_view>& texts) {
    texts.clear();
    ByteReader r(data);
    while (r.remaining() > 0 && texts.size() < count) {
        const uint32_t length = r.u32();
        auto bytes = r.bytes(length);
        if (!r.ok()) return false;
        texts.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return r.ok() && r.remaining() == 0 && texts.size() == count;
}

void BuildPicturePayload(std::vector<uint8_t>& out, int32_t width, int32_t height, const uint8_t* pixels, size_t stride) {
    const size_t row = static_cast<size_t>(width) * 4;
    const size_t pixelBytes = row * static_cast<size_t>(height);
    out.assign(8 + kLayerHeaderSize + pixelBytes, 0);
    Put32(out.data(), kLayerHeaderSize);
    Put32(out.data() + 4, static_cast<uint32_t>(pixelBytes));
    Put32(out.data() + 8 + kLayerWidthAt, static_cast<uint32_t>(width));
    Put32(out.data() + 8 + kLayerHeightAt, static_cast<uint32_t>(height));
    uint8_t* to = out.data() + 8 + kLayerHeaderSize;
    for (int32_t y = 0; pixels && y < height; ++y) std::memcpy(to + row * y, pixels + stride * y, row);
}

int ParsePicturePayload(std::span<const uint8_t> payload, StoredPicture& out) {
    ByteReader r(payload);
    const uint32_t headerSize = r.u32();
    const uint32_t pixelBytes = r.u32();
    if (!r.ok()) return kSaveDamaged;
    if (headerSize != kLayerHeaderSize) return kSaveBadPicture;
    auto header = r.bytes(kLayerHeaderSize);
    if (!r.ok()) return kSaveDamaged;
    out.width = static_cast<int32_t>(Le32(header.data() + kLayerWidthAt));
    out.height = static_cast<int32_t>(Le32(header.data() + kLayerHeightAt));
    if (out.width < 1 || out.height < 1) return kSaveDamaged;
    if (static_cast<uint64_t>(out.width) * 4 * static_cast<uint64_t>(out.height) != pixelBytes) return kSaveDamaged;
    if (r.remaining() != pixelBytes) return kSaveDamaged;
    out.pixels = r.bytes(pixelBytes);
    return kSaveOk;
}

}  // namespace kr
