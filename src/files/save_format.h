#pragma once
// The save data file (.sd): a header, an index of 1024 record positions and record blocks,
// each record one script variable or one layer picture compressed as a zlib stream. These
// functions work on bytes only; the save commands read and write the files.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

inline constexpr uint32_t kSaveVersion = 312;
inline constexpr uint32_t kSaveSlots = 1024;          // pending slots and index entries
inline constexpr size_t kSaveHeaderSize = 16;
inline constexpr size_t kSaveFirstBlock = kSaveHeaderSize + kSaveSlots * 4;  // 4112
inline constexpr size_t kSaveRecordHeader = 12;       // content, 1, 0, compressed and plain lengths
inline constexpr uint32_t kLayerHeaderSize = 1536;
inline constexpr size_t kLayerWidthAt = 120, kLayerHeightAt = 124;  // inside the layer header
inline constexpr uint64_t kMaxSavedDataSize = 40'000'000;
inline constexpr size_t kMaxSaveNameBytes = 32;

enum SaveContent : uint8_t { kSaveVariable = 0, kSavePicture = 1 };

// Error numbers of save data.
enum SaveError : int {
    kSaveOk = 0,
    kSaveNoRecord = 102110,       // the index has no record of that number
    kSaveBadSeparator = 102150,   // the file name holds a folder separator (or is "..")
    kSaveNameTooLong = 102160,
    kSaveBadMagic = 108030,
    kSaveBadVersion = 108040,
    kSaveDamaged = 108060,        // a length or position that does not fit the file or the record
    kSaveDataTooLarge = 108070,
    kSaveBadPicture = 108110,     // a picture record whose header size is not 1536
    kSaveBadFormat = 900000,      // a stored type outside 1 to 3 or more than 8 dimensions
};

// A script's save file name checked and completed: '/' becomes '\', at most 32 bytes
// (kSaveNameTooLong), no '\' outside double-byte characters and not "." or ".."
// (kSaveBadSeparator), ASCII letters lower-cased, ".sd" appended unless it ends so.
[[nodiscard]] int CompleteSaveName(std::string_view name, std::string& out);

// The header and index of a save file.
struct SaveIndex {
    uint32_t recordCount = 0;
    std::array<uint32_t, kSaveSlots> positions{};  // entry k-1: position of record k, 0 absent
};
// Checks the magic, the version and that the index is complete. 0 or an error number.
[[nodiscard]] int ParseSaveIndex(std::span<const uint8_t> file, SaveIndex& out);

// One record inside a file or a pending slot.
struct SaveRecordView {
    uint8_t content = 0;
    uint32_t plainLength = 0;
    std::span<const uint8_t> compressed;
    size_t size() const { return kSaveRecordHeader + compressed.size(); }
};
// The record at `bytes[0]` (a pending slot, or a file from a record's position). 0 or
// kSaveDamaged when it does not fit.
[[nodiscard]] int ReadSaveRecord(std::span<const uint8_t> bytes, SaveRecordView& out);
// The record of number `number` (1 to 1024) of a parsed file: kSaveNoRecord when absent,
// kSaveDamaged when the entry points outside the file or at a block of another number.
[[nodiscard]] int FindSaveRecord(std::span<const uint8_t> file, const SaveIndex& index, uint32_t number,
                                 SaveRecordView& out);

// Runs body(0) and body(1), at the same time where it can, and returns when both are done.
using RunTwoPieces = std::function<void(const std::function<void(int piece)>& body)>;

// The record of `content` with `payload` compressed as one zlib stream at level 1. With
// `runTwo`, a payload of at least kSplitPayloadBytes is compressed in two pieces at once by
// libdeflate: the first as non-final blocks up to a byte boundary (DeflateNonFinal), the rest as
// the stream's last blocks, under one zlib header and the Adler-32 of the whole. False when
// compression fails or the payload is larger than a record can describe.
inline constexpr size_t kSplitPayloadBytes = 256 * 1024;
[[nodiscard]] bool BuildSaveRecord(uint8_t content, std::span<const uint8_t> payload, std::vector<uint8_t>& record,
                                   const RunTwoPieces& runTwo = {});
// Raw deflate of `in` at level 1 into `out` as non-final blocks ending on a byte boundary (an
// empty stored block closes them), so that another raw deflate stream can follow and end the
// whole. `out` needs libdeflate's bound for `in` plus kNonFinalExtraBytes. 0 on failure.
inline constexpr size_t kNonFinalExtraBytes = 5;
[[nodiscard]] size_t DeflateNonFinal(std::span<const uint8_t> in, std::span<uint8_t> out);
// The payload of a record; kSaveDamaged when the stream is not valid zlib, its length differs
// from the stored one, or the stored length is more than the stream could hold.
[[nodiscard]] int InflateSaveRecord(const SaveRecordView& record, std::vector<uint8_t>& payload);

// The bytes of a save file after writing the non-empty `pending` slots (1024 of them) into
// `old` (empty: no file yet). A file without any of their numbers gets them appended; a file
// with one of them is rewritten with those records replaced in place and the others appended.
// 0 or the error number of a damaged old file.
[[nodiscard]] int ComposeSaveFile(std::span<const uint8_t> old, std::span<const std::vector<uint8_t>> pending,
                                  std::vector<uint8_t>& out);

// --- Payloads -------------------------------------------------------------------------------

// A variable payload: the type, the dimensions (none for one element) and the stored data.
struct StoredVariable {
    uint32_t type = 0;
    uint32_t dimCount = 0;
    std::array<uint32_t, 8> dims{};
    std::span<const uint8_t> data;
};
// Writes the head of a variable payload (type, dimensions, data size); the caller appends
// `dataSize` bytes of elements.
void BeginVariablePayload(std::vector<uint8_t>& out, uint32_t type, std::span<const uint32_t> dims, uint32_t dataSize);
// Parses a variable payload: kSaveBadFormat for a type outside 1 to 3 or more than 8
// dimensions, kSaveDataTooLarge above 40,000,000 bytes of data, kSaveDamaged when the data
// size disagrees with the payload.
[[nodiscard]] int ParseVariablePayload(std::span<const uint8_t> payload, StoredVariable& out);
// The texts of a stored text variable, exactly `count` of them filling the data; false when
// the data holds another number of texts or a length runs past it.
[[nodiscard]] bool SplitStoredTexts(std::span<const uint8_t> data, uint64_t count, std::vector<std::string_view>& texts);

// A picture payload: the layer header with the size and the pixels (width x 4 x height).
struct StoredPicture {
    int64_t width = 0, height = 0;
    std::span<const uint8_t> pixels;
};
// Builds a picture payload from `pixels` (rows of width x 4 bytes, top first, with `stride`;
// null: transparent black).
void BuildPicturePayload(std::vector<uint8_t>& out, int32_t width, int32_t height, const uint8_t* pixels, size_t stride);
// kSaveBadPicture for a header size other than 1536, kSaveDamaged when the pixel byte count
// disagrees with the payload or with width x 4 x height, or a side is below 1.
[[nodiscard]] int ParsePicturePayload(std::span<const uint8_t> payload, StoredPicture& out);

}  // namespace kr
