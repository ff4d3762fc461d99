/*
 * Writes a pack in one pass. Names are checked and lower-cased first, so the directory's size, and
 * with it the start of the data, is known before any entry is loaded. Zeros reserve the header and
 * directory. Each entry is then loaded, maybe deflated, checksummed and written with its repair
 * block. Last, the stream seeks back to fill in the header and directory. BuildPackImage runs the
 * same writer over an in-memory stream.
 */
#include "files/pack_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <unordered_set>

#include "core/byte_writer.h"
#include "core/checksum.h"
#include "core/sjis.h"
#include "files/pack_format.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Lets the unique_ptr free the compressor on every return from WritePack, the failure returns
// included.
struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

bool WriteBytes(std::ostream& out, std::span<const uint8_t> bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream's state after the write, so a failed or short write gives false.
    return static_cast<bool>(out);
}

struct WrittenEntry {
    std::string name;
    uint8_t kind = 0, compression = 0;
    uint32_t unpackedSize = 0, packedSize = 0, dataPosition = 0, checksum = 0;
};

// The writer's one failure path: sets the message, returns false.
bool Fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// Lower-cased, checked names; the directory's size fixes where the data starts.
bool NameEntries(const std::vector<PackWriterEntry>& entries, std::vector<WrittenEntry>& written,
                 uint64_t& directorySize, std::string& error) {
    // One default record per input entry, in input order, which the directory later keeps.
    written.assign(entries.size(), {});
    std::unordered_set<std::string> seen;
    directorySize = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string name = SjisLowerAscii(entries[i].name);
        if (name.empty()) return Fail(error, "an entry has an empty name");
        if (name.size() > kPackMaxNameLength) return Fail(error, "the name '" + name + "' is longer than 255 bytes");
        // Duplicates are judged after lower-casing, so names that differ only in ASCII case
        // collide.
        if (!seen.insert(name).second) return Fail(error, "the name '" + name + "' occurs twice");
        written[i].name = std::move(name);
        written[i].kind = entries[i].kind;
        // Each entry takes its name plus 23 fixed bytes: a 10-byte name adds 33.
        directorySize += written[i].name.size() + kPackEntryFixedSize;
    }
    // Count, directory size and data positions are all written as 32-bit fields, so header plus
    // directory must fit in one.
    if (entries.size() > UINT32_MAX || kPackHeaderSize + directorySize > UINT32_MAX)
        return Fail(error, "too many entries");
    return true;
}

// The bytes an entry stores: compressed where that saves something worth an inflate,
// else as loaded. Fills the entry's compression and unpacked size.
bool PrepareEntry(const PackWriterEntry& in, WrittenEntry& w, libdeflate_compressor* compressor, bool storeOnly,
                  std::vector<uint8_t>& bytes, std::vector<uint8_t>& packed, std::span<const uint8_t>& stored,
                  std::string& error) {
    bytes.clear();
    std::string loadError;
    // A missing load function fails like a failed load; "no data" stands in when the loader gave
    // no message.
    if (!in.load || !in.load(bytes, loadError))
        return Fail(error, "cannot read '" + w.name + "': " + (loadError.empty() ? "no data" : loadError));
    stored = bytes;
    // Raw bytes are written as given: their compression value and unpacked size come from the
    // caller unchecked, and nothing is recompressed.
    if (in.raw) {
        w.compression = in.compression;
        w.unpackedSize = in.unpackedSize;
        return true;
    }
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return Fail(error, "'" + w.name + "' is larger than 2 GiB");
    w.compression = 0;
    w.unpackedSize = static_cast<uint32_t>(bytes.size());
    // Forced-store, store-only and empty entries keep compression 0.
    if (storeOnly || in.store || bytes.empty()) return true;
    packed.resize(libdeflate_zlib_compress_bound(compressor, bytes.size()));
    size_t n = libdeflate_zlib_compress(compressor, bytes.data(), bytes.size(), packed.data(), packed.size());
    // Compression is kept only when it saves more than 1/32 of the input: for 3200 bytes the
    // stream must be under 3100. n of 0 means the compressor produced nothing.
    if (n != 0 && n < bytes.size() - bytes.size() / 32) {
        packed.resize(n);
        stored = packed;
        w.compression = 1;
    }
    return true;
}

std::vector<uint8_t> DirectoryBytes(const std::vector<WrittenEntry>& written, uint64_t directorySize) {
    ByteWriter head(static_cast<size_t>(kPackHeaderSize + directorySize));
    head.text(std::string_view("KPF\0", 4));
    head.u32(kPackVersion);
    head.u32(static_cast<uint32_t>(written.size()));
    head.u32(static_cast<uint32_t>(directorySize));
    head.zeros(kPackHeaderSize - head.size());
    for (const WrittenEntry& w : written) {
        head.u32(Crc32(w.name));
        head.u8(EncodePackNameLength(w.name.size()));
        // Each name byte is stored bitwise inverted, after its scrambled length.
        for (char c : w.name) head.u8(static_cast<uint8_t>(~static_cast<uint8_t>(c)));
        head.u8(w.kind);
        head.u8(w.compression);
        head.u32(w.unpackedSize);
        head.u32(w.packedSize);
        head.u32(w.dataPosition);
        head.u32(w.checksum);
    }
    return head.take();
}

}  // namespace

bool WritePack(std::ostream& out, const std::vector<PackWriterEntry>& entries,
               const PackWriteOptions& options, std::string& error, PackWriteStats* stats) {
    PackWriteStats local;
    PackWriteStats& st = stats ? *stats : local;
    // The stats are reset whether or not the caller passed any.
    st = PackWriteStats{};

    std::vector<WrittenEntry> written;
    uint64_t directorySize = 0;
    if (!NameEntries(entries, written, directorySize, error)) return false;
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(std::clamp(options.level, 1, 12)));
    if (!compressor) return Fail(error, "cannot start the compressor");

    // The pack starts where the stream stands (after an executable in a single-file build);
    // positions inside it are relative to that start. The directory is written last.
    const std::streamoff base = out.tellp();
    uint64_t position = kPackHeaderSize + directorySize;
    // Placeholder zeros for header and directory, overwritten at the end, so the stream must be
    // seekable.
    if (base < 0 || !WriteBytes(out, std::vector<uint8_t>(static_cast<size_t>(position), 0)))
        return Fail(error, "cannot write the pack");
    // Buffers reused across entries, so only one entry's bytes are held at a time.
    std::vector<uint8_t> bytes, packed;
    for (size_t i = 0; i < entries.size(); ++i) {
        WrittenEntry& w = written[i];
        std::span<const uint8_t> stored;
        if (!PrepareEntry(entries[i], w, compressor.get(), options.storeOnly, bytes, packed, stored, error))
            return false;
        if (stored.size() > UINT32_MAX) return Fail(error, "'" + w.name + "' is too large");
        // packedSize is the stored count even for an uncompressed entry.
        w.packedSize = static_cast<uint32_t>(stored.size());
        w.checksum = Adler32(stored);
        w.dataPosition = static_cast<uint32_t>(position);
        std::vector<uint8_t> repair = MakeRepairBlock(stored);
        position += stored.size() + repair.size();
        // Checked before this entry is written, so no pack past 4 GiB is produced.
        if (position > UINT32_MAX) return Fail(error, "the pack would be larger than 4 GiB");
        if (!WriteBytes(out, stored) || !WriteBytes(out, repair)) return Fail(error, "cannot write the pack");
        (w.compression ? st.compressed : st.stored)++;
        // Raw entries count their claimed unpacked size, others the bytes loaded.
        st.bytesIn += entries[i].raw ? entries[i].unpackedSize : bytes.size();
        if (options.progress) options.progress(i + 1, entries.size(), st.bytesIn);
    }
    st.bytesOut = position;

    // The seek back to the end leaves the stream after the pack for anything appended next.
    if (!out.seekp(base) || !WriteBytes(out, DirectoryBytes(written, directorySize)) ||
        !out.seekp(0, std::ios::end) || !out.flush())
        return Fail(error, "cannot write the pack");
    return true;
}

std::vector<uint8_t> BuildPackImage(const std::vector<PackImageFile>& files) {
    std::vector<PackWriterEntry> entries;
    for (const PackImageFile& f : files) {
        PackWriterEntry e;
        e.name = f.name;
        e.kind = FileKindFromName(f.name);
        e.store = f.store;
        // Captures the file by reference; valid because WritePack runs before `files` can go away.
        e.load = [&f](std::vector<uint8_t>& bytes, std::string&) {
            bytes = f.bytes;
            return true;
        };
        entries.push_back(std::move(e));
    }
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    std::string error;
    // Any failure gives an empty vector; the message is dropped.
    if (!WritePack(out, entries, {}, error)) return {};
    std::string s = out.str();
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace kr
