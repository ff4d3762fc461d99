// The krpack commands. Packs are read with the engine's reader (files/pack_format.h) and
// written with the engine's writer (files/pack_writer.h).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "core/checksum.h"
#include "core/sjis.h"
#include "files/pack_format.h"
#include "files/pack_writer.h"
#include "files/path_mapper.h"
#include "files/single_file.h"
#include "krpack.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace krpack {

namespace {

// Inputs at least this large get a progress line while they are packed.
constexpr uint64_t kProgressBytes = 32ull << 20;
// Either threshold switches the progress line on. For example, 6000 tiny files get one even though
// their total is far below kProgressBytes.
constexpr size_t kProgressFiles = 5000;

// Turns CP932 bytes into UTF-8, for messages and for host file names.
std::string Utf8(std::string_view sjis) {
    return kr::Cp932ToUtf8(sjis);
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// A byte count as MiB with one decimal: 33554432 gives "32.0".
std::string Mib(uint64_t bytes) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / (1024.0 * 1024.0);
    return s.str();
}

// A host file name component in Shift-JIS; false when Shift-JIS cannot hold it.
bool ComponentToSjis(const std::string& native, std::string& sjis) {
    // A backslash in a host name would read as a separator inside the pack name, so such a name is
    // refused.
    if (native.find('\\') != std::string::npos) return false;  // the separator of game names
    sjis = kr::HostNameToSjis(native);
    // Characters that CP932 lacks come back as '?'.
    return std::count(sjis.begin(), sjis.end(), '?') == std::count(native.begin(), native.end(), '?');
}

// The host services the pack reader opens files through.
kr::HostServices& Host() {
    // Made on the first call and kept until the program ends. Every pack opened by OpenForReading
    // reads through it.
    static const std::unique_ptr<kr::HostServices> host = kr::CreateHostServices();
    return *host;
}

// A pack opened for reading. The file stays open, so entry data can be read later from each
// entry's head position.
struct OpenedPack {
    kr::PackFile file;
    kr::PackHeader header;
    std::vector<kr::PackDirectoryEntry> entries;
};

// Returns true only when both the header and the directory read Ok; otherwise `error` holds a
// message that starts with the path. The existence and folder checks come first, so those cases
// get plainer messages than a failed open.
bool OpenForReading(const std::string& path, OpenedPack& pack, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        error = path + ": no such file";
        return false;
    }
    if (fs::is_directory(path, ec)) {
        error = path + ": is a folder, not a pack";
        return false;
    }
    if (!pack.file.open(Host().openRead(path))) {
        error = path + ": cannot be opened";
        return false;
    }
    kr::PackStatus status = kr::ReadPackHeader(pack.file, pack.header);
    // The directory is read only after the header reads Ok, so status holds the first failure.
    if (status == kr::PackStatus::Ok) status = kr::ReadPackDirectory(pack.file, pack.header, pack.entries);
    // An old pack gets its own message, with the version from the header set against
    // kPackMinimumVersion.
    if (status == kr::PackStatus::OldVersion) {
        error = path + ": pack format version " + std::to_string(pack.header.version) + " is older than " +
                std::to_string(kr::kPackMinimumVersion);
        return false;
    }
    if (status != kr::PackStatus::Ok) {
        error = path + ": " + kr::PackStatusText(status);
        return false;
    }
    return true;
}

// Writes `bytes` to `path` through a temporary file, so a failure leaves no half file.
class AtomicOutput {
public:
    // The temporary file is the target path with ".krpack-tmp" appended, in the same folder. A
    // failed open is not reported here; callers check ok().
    explicit AtomicOutput(fs::path path) : path_(std::move(path)), temp_(path_) {
        temp_ += ".krpack-tmp";
        stream.open(temp_, std::ios::binary | std::ios::trunc);
    }
    // Without a commit, the temporary file is closed and removed, so each early return in Create
    // or Append leaves nothing behind. A file already at path_ stays as it was.
    ~AtomicOutput() {
        if (!committed_) {
            stream.close();
            std::error_code ec;
            fs::remove(temp_, ec);
        }
    }
    bool ok() const { return stream.is_open(); }
    // Closing flushes the stream. A failed write or flush leaves it failed, so commit returns
    // false and the destructor deletes the temporary file. Otherwise rename puts the file in place
    // at path_.
    bool commit() {
        stream.close();
        if (!stream) return false;
        std::error_code ec;
        fs::rename(temp_, path_, ec);
        committed_ = !ec;
        return committed_;
    }
    // Public so the caller writes into it directly; it is used only between construction and
    // commit.
    std::ofstream stream;

private:
    fs::path path_, temp_;
    bool committed_ = false;
};

// Explains a failed write. When the parent folder does not exist, the message names that folder.
std::string CannotWrite(const fs::path& path) {
    std::error_code ec;
    fs::path parent = path.parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec))
        return path.string() + ": cannot be written (the folder " + parent.string() + " does not exist)";
    return path.string() + ": cannot be written";
}

// For small jobs it returns an empty function, which becomes options.progress. Otherwise it
// returns a callback that redraws one status line on standard error.
std::function<void(size_t, size_t, uint64_t)> ProgressLine(uint64_t totalBytes, size_t count) {
    if (totalBytes < kProgressBytes && count < kProgressFiles) return {};
    // Shared, so every copy of the lambda sees the same time of the last print. It starts at the
    // clock's epoch, so the first call prints.
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    return [=](size_t done, size_t n, uint64_t bytes) {
        auto now = std::chrono::steady_clock::now();
        // Prints at most about five times a second, but the last call (done == n) always prints
        // and ends the line.
        if (done != n && now - *last < std::chrono::milliseconds(200)) return;
        *last = now;
        std::cerr << "\rkrpack: " << done << "/" << n << " files, " << Mib(bytes) << " of " << Mib(totalBytes)
                  << " MiB" << (done == n ? "\n" : "") << std::flush;
    };
}

}  // namespace

// Prints `message` after "krpack: " on standard error and returns 1, the failure exit status.
int Fail(const std::string& message) {
    std::cerr << "krpack: " << message << "\n";
    return 1;
}

// ---- create ----------------------------------------------------------------------------

int Create(const std::string& out, const std::string& dirArg, bool storeOnly) {
    // Gathers every regular file below dir, names each by its path relative to dir in Shift-JIS
    // joined with backslashes, and sorts the names. It then refuses case duplicates and writes the
    // pack through AtomicOutput. No output file appears unless every input passes these checks and
    // the write succeeds.
    std::error_code ec;
    fs::path dir(dirArg);
    if (!fs::is_directory(dir, ec)) return Fail(dirArg + ": no such folder");
    fs::path outPath(out);
    // The output path is resolved so that a pack inside dir can be skipped below. Resolution
    // errors left in ec are not checked.
    fs::path outCanonical = fs::weakly_canonical(fs::absolute(outPath, ec), ec);

    struct Input {
        std::string name;  // Shift-JIS
        fs::path path;
        uint64_t size;
    };
    std::vector<Input> inputs;
    uint64_t total = 0;
    fs::recursive_directory_iterator it(dir, ec), end;
    if (ec) return Fail(dirArg + ": cannot be read (" + ec.message() + ")");
    // increment(ec) is used instead of ++, so an unreadable subfolder ends with a message rather
    // than an exception.
    for (; it != end; it.increment(ec)) {
        if (ec) return Fail(dirArg + ": cannot be read (" + ec.message() + ")");
        // Only regular files are packed; folders and other entries are skipped.
        if (!it->is_regular_file(ec)) continue;
        fs::path path = it->path();
        // An existing pack at the output path is skipped, so it is not packed into the pack that
        // replaces it.
        if (fs::weakly_canonical(fs::absolute(path, ec), ec) == outCanonical) continue;  // the pack itself
        std::string name;
        // For dir "data" and the file "data/img/a.png", the name becomes "img\a.png".
        for (const fs::path& part : path.lexically_relative(dir)) {
            std::string sjis;
            if (!ComponentToSjis(part.native(), sjis))
                return Fail(path.string() + ": the name cannot be written in Shift-JIS");
            if (!name.empty()) name += '\\';
            name += sjis;
        }
        // The length is counted in Shift-JIS bytes, the form the pack stores.
        if (name.size() > kr::kPackMaxNameLength)
            return Fail(path.string() + ": the name is longer than 255 bytes in Shift-JIS");
        uint64_t size = it->file_size(ec);
        if (ec) return Fail(path.string() + ": cannot be read");
        // Each input is limited to INT32_MAX bytes.
        if (size > static_cast<uint64_t>(INT32_MAX)) return Fail(path.string() + ": larger than 2 GiB");
        total += size;
        inputs.push_back({std::move(name), std::move(path), size});
    }
    if (inputs.empty()) return Fail(dirArg + ": holds no files to pack");
    // Sorting by the ASCII-lowercased name puts names that differ only in case side by side, such
    // as "A.txt" and "a.txt". The single pass below finds them by comparing neighbours.
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) {
        return kr::SjisLowerAscii(a.name) < kr::SjisLowerAscii(b.name);
    });
    for (size_t i = 1; i < inputs.size(); ++i)
        if (kr::SjisLowerAscii(inputs[i].name) == kr::SjisLowerAscii(inputs[i - 1].name))
            return Fail(inputs[i - 1].path.string() + " and " + inputs[i].path.string() +
                        ": names that differ only in case are one name in a pack");

    std::vector<kr::PackWriterEntry> entries;
    for (const Input& in : inputs) {
        kr::PackWriterEntry e;
        e.name = in.name;
        e.kind = kr::FileKindFromName(in.name);
        // The file is read only when WritePack calls load, not here. `return error = ..., false`
        // sets the message and returns false in one statement.
        e.load = [path = in.path](std::vector<uint8_t>& bytes, std::string& error) {
            std::ifstream f(path, std::ios::binary);
            if (!f) return error = "cannot open", false;
            f.seekg(0, std::ios::end);
            // The size is measured again when the file is read, so a file that changed after the
            // scan is packed at its new size, not the size counted in total.
            std::streamoff n = f.tellg();
            f.seekg(0);
            if (n < 0) return error = "cannot read", false;
            bytes.resize(static_cast<size_t>(n));
            if (n > 0 && !f.read(reinterpret_cast<char*>(bytes.data()), n))
                return error = "short read", false;
            return true;
        };
        entries.push_back(std::move(e));
    }
    kr::PackWriteOptions options;
    options.storeOnly = storeOnly;
    // The byte total and file count from the scan decide whether a progress line is shown.
    options.progress = ProgressLine(total, entries.size());
    AtomicOutput output(outPath);
    if (!output.ok()) return Fail(CannotWrite(outPath));
    std::string error;
    kr::PackWriteStats stats;
    // On failure nothing is committed, and the destructor of output deletes the temporary file.
    if (!kr::WritePack(output.stream, entries, options, error, &stats)) return Fail(out + ": " + error);
    if (!output.commit()) return Fail(CannotWrite(outPath));
    std::cout << "krpack: wrote " << out << ": " << entries.size() << " entries (" << stats.compressed
              << " compressed, " << stats.stored << " stored), " << stats.bytesOut << " bytes from "
              << stats.bytesIn << "\n";
    return 0;
}

// ---- list ------------------------------------------------------------------------------

int List(const std::string& packPath) {
    OpenedPack pack;
    std::string error;
    if (!OpenForReading(packPath, pack, error)) return Fail(error);
    std::cout << "kind   method   unpacked     packed  ratio  name\n";
    uint64_t unpacked = 0, packed = 0;
    for (const kr::PackDirectoryEntry& e : pack.entries) {
        // For zlib entries (compression 1) the packed size is shown; for any other method the
        // unpacked size is shown as stored. Methods other than 0 and 1 show as "?".
        uint32_t stored = e.compression == 1 ? e.packedSize : e.unpackedSize;
        const char* method = e.compression == 0 ? "stored" : e.compression == 1 ? "zlib" : "?";
        // Stored bytes as a percentage of unpacked bytes: 250 of 1000 gives 25.0%. An empty entry
        // shows 100%.
        double ratio = e.unpackedSize ? 100.0 * stored / e.unpackedSize : 100.0;
        std::cout << std::left << std::setw(6) << kr::FileKindText(e.kind) << " " << std::setw(6) << method
                  << std::right << " " << std::setw(10) << e.unpackedSize << " " << std::setw(10) << stored
                  << " " << std::setw(5) << std::fixed << std::setprecision(1) << ratio << "%  "
                  << Utf8(e.name) << "\n";
        unpacked += e.unpackedSize;
        packed += stored;
    }
    std::cout << pack.entries.size() << " entries, " << unpacked << " bytes, " << packed
              << " stored (format version " << pack.header.version << ")\n";
    return 0;
}

// ---- extract ---------------------------------------------------------------------------

// A game name as a person can read it: Shift-JIS shown as UTF-8, and bytes that are no
// character (a zero byte, broken Shift-JIS) as \xNN.
std::string Shown(std::string_view sjis) {
    std::string out;
    for (size_t i = 0; i < sjis.size();) {
        uint8_t c = static_cast<uint8_t>(sjis[i]);
        // A lead byte that is the last byte has no trail byte, so it is tried alone and comes out
        // as \xNN.
        size_t len = kr::IsSjisLeadByte(c) && i + 1 < sjis.size() ? 2 : 1;
        std::string ch(sjis.substr(i, len));
        // Control bytes (below 0x20, and 0x7F) are never converted, so they always come out
        // escaped.
        std::string utf8 = c >= 0x20 && c != 0x7F ? Utf8(ch) : "";
        // A character is accepted only when converting it back gives the same bytes, so a lossy
        // conversion never hides a byte.
        if (!utf8.empty() && kr::Utf8ToCp932(utf8) == ch) {
            out += utf8;
            i += len;
            continue;
        }
        // One byte that starts no character; the next starts afresh.
        const char* digits = "0123456789abcdef";
        // Byte 0x05, for example, comes out as "\x05".
        out += std::string("\\x") + digits[c >> 4] + digits[c & 15];
        // Only one byte is consumed, even after a failed two-byte pair, so a valid character that
        // starts at the second byte still shows.
        ++i;
    }
    return out;
}

// Why a part of a game name cannot become a host file name unchanged, or empty when it can:
// it must convert to UTF-8 and back to the same bytes, so that no two names merge.
std::string UnwritableReason(std::string_view part) {
    // A zero byte is checked first and gets its own reason.
    if (part.find('\0') != std::string_view::npos) return "it holds a zero byte";
    if (kr::Utf8ToCp932(Utf8(part)) != part) return "it is not valid Shift-JIS";
    return {};
}

// Each entry's name is checked for safety and writability, then its data is read (a repair counts
// as success) and written below DIR. A failing entry is counted and skipped, so the rest are still
// extracted; the exit status is 1 if any entry failed.
int Extract(const std::string& packPath, const std::string& dirArg) {
    OpenedPack pack;
    std::string error;
    if (!OpenForReading(packPath, pack, error)) return Fail(error);
    fs::path dir(dirArg);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return Fail(dirArg + ": cannot make the folder");
    int failures = 0;
    std::set<std::string> written;
    std::vector<uint8_t> data;
    for (const kr::PackDirectoryEntry& e : pack.entries) {
        std::string shown = Shown(e.name);
        // A name from the pack may only name a place below DIR.
        fs::path target = dir;
        // Refuses empty names, names that hold ':', and names that start with either separator.
        bool safe =
            !e.name.empty() && e.name.find(':') == std::string::npos && e.name[0] != '\\' && e.name[0] != '/';
        std::string unwritable;
        // A "." or ".." part anywhere makes the name unsafe. Only the first reason a part cannot
        // be written is kept.
        for (std::string_view part : kr::SplitGamePath(e.name)) {
            if (part == "." || part == "..") safe = false;
            if (unwritable.empty()) unwritable = UnwritableReason(part);
            // The target is built from UTF-8 parts in every case, but it is used only when both
            // checks pass.
            target /= Utf8(part);
        }
        if (!safe) {
            Fail(packPath + ": " + Quote(shown) + ": the name leads outside the folder; not extracted");
            ++failures;
            continue;
        }
        if (!unwritable.empty()) {
            Fail(packPath + ": " + Quote(shown) + ": the name cannot be a file name (" + unwritable +
                 "); not extracted");
            ++failures;
            continue;
        }
        // `data` is reused for each entry.
        kr::PackStatus status = kr::ReadPackEntryData(pack.file, e.headPosition(), data);
        if (status != kr::PackStatus::Ok && status != kr::PackStatus::Repaired) {
            Fail(packPath + ": " + Quote(shown) + ": " + kr::PackStatusText(status));
            ++failures;
            continue;
        }
        if (status == kr::PackStatus::Repaired)
            std::cerr << "krpack: " << Quote(shown)
                      << ": a damaged block was repaired from the repair data\n";
        // Duplicates are found by the ASCII-lowercased name, the rule Create uses to refuse case
        // duplicates. The warning does not stop the write.
        if (!written.insert(kr::SjisLowerAscii(e.name)).second)
            std::cerr << "krpack: " << Quote(shown) << " occurs twice; the later entry is kept\n";
        // Errors from making the folders are not checked here; they show up when the stream fails.
        fs::create_directories(target.parent_path(), ec);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.close();
        // The stream is checked after close, so a failed flush also counts as a failure.
        if (!out) {
            Fail(target.string() + ": cannot be written");
            ++failures;
        }
    }
    // failures is at most the number of entries, so the subtraction cannot wrap.
    std::cout << "krpack: extracted " << pack.entries.size() - failures << " of " << pack.entries.size()
              << " entries to " << dirArg << "\n";
    return failures ? 1 : 0;
}

// ---- verify ----------------------------------------------------------------------------

int Verify(const std::string& packPath) {
    // Each entry counts as intact, repairable or broken, and problems that still let an entry read
    // are counted as warnings. The exit status is 0 only when there are no repairable entries, no
    // broken entries and no warnings, so even a pack that mends itself fails.
    OpenedPack pack;
    std::string error;
    if (!OpenForReading(packPath, pack, error)) return Fail(error);
    size_t intact = 0, repairable = 0, broken = 0, warnings = 0;
    std::map<std::string, std::string> seen;
    for (const kr::PackDirectoryEntry& e : pack.entries) {
        std::string shown = Quote(Utf8(e.name));
        std::string lower = kr::SjisLowerAscii(e.name);
        // The stored CRC is compared with the CRC of the ASCII-lowercased name; per the message, a
        // mismatch means the engine cannot find the entry by name.
        if (kr::Crc32(lower) != e.crc) {
            std::cout << shown << ": the stored CRC does not match the name; the engine cannot find it\n";
            ++warnings;
        }
        // The first entry with a name is kept in seen; each later entry with the same lowercased
        // name warns.
        if (!seen.emplace(lower, e.name).second) {
            std::cout
                << shown
                << ": the name occurs twice (the engine refuses this unless the pack is an update pack)\n";
            ++warnings;
        }
        kr::PackEntryHead head;
        // The head is read on its own first, so a bad head is reported as unreadable before any
        // data is read.
        kr::PackStatus status = kr::ReadPackEntryHead(pack.file, e.headPosition(), head);
        if (status != kr::PackStatus::Ok) {
            std::cout << shown << ": " << kr::PackStatusText(status) << "; cannot be read\n";
            ++broken;
            continue;
        }
        std::vector<uint8_t> data;
        kr::RepairReport report;
        // The report says which blocks failed their checks and whether repair data was present and
        // well formed.
        status = kr::ReadPackEntryData(pack.file, e.headPosition(), data, &report);
        if (status == kr::PackStatus::Repaired) {
            // A repaired entry counts only as repairable, not intact, and the repair-data checks
            // below are skipped for it.
            std::cout << shown << ": damaged in block " << report.damagedBlocks.front()
                      << "; the repair data mends it (the engine reads it)\n";
            ++repairable;
            continue;
        }
        if (status != kr::PackStatus::Ok) {
            // The reasons are tried in order and the first that fits is printed. checksumMatched
            // means the stored bytes are right but inflating fails, which parity cannot mend.
            std::string why;
            if (status != kr::PackStatus::Damaged) {
                why = kr::PackStatusText(status);
            } else if (report.checksumMatched) {
                why =
                    "the stored bytes are intact but do not inflate to the unpacked size; repair cannot help";
            } else if (!report.repairDataPresent) {
                why = "the checksum is wrong and the entry has no repair data";
            } else if (report.repairDataMalformed) {
                why = "the checksum is wrong and the repair data is malformed";
            } else if (report.damagedBlocks.size() > 1) {
                // Two damaged blocks, for example, print "2 blocks are damaged; the repair data
                // mends only one".
                why = std::to_string(report.damagedBlocks.size()) +
                      " blocks are damaged; the repair data mends only one";
            } else if (report.damagedBlocks.empty()) {
                why =
                    "the checksum is wrong but no block check points at the damage (the repair data may be "
                    "damaged too); repair cannot help";
            } else {
                why = "block " + std::to_string(report.damagedBlocks.front()) +
                      " is damaged and the parity does not restore it";
            }
            std::cout << shown << ": " << why << "\n";
            ++broken;
            continue;
        }
        // The entry reads: check that its repair data would still serve.
        std::vector<uint8_t> stored(head.storedCount());
        if (!pack.file.seek(head.dataPosition) || !pack.file.readBytes(stored.data(), stored.size())) {
            std::cout << shown << ": cannot be read\n";
            ++broken;
            continue;
        }
        if (kr::Adler32(stored) != head.checksum) {
            std::cout << shown << ": reads, but its stored checksum is wrong\n";
            ++warnings;
        }
        // The repair block is rebuilt from the stored bytes and compared byte for byte with the
        // one in the file. The length word read first only tells whether repair data exists; zero
        // means none.
        std::vector<uint8_t> expected = kr::MakeRepairBlock(stored);
        std::vector<uint8_t> actual(expected.size());
        uint32_t parityLength = 0;
        bool readable = pack.file.seek(static_cast<uint64_t>(head.dataPosition) + stored.size()) &&
                        pack.file.readUint32(parityLength);
        if (!readable || parityLength == 0) {
            std::cout << shown << ": intact, but has no repair data\n";
            ++warnings;
        } else if (!pack.file.seek(static_cast<uint64_t>(head.dataPosition) + stored.size()) ||
                   !pack.file.readBytes(actual.data(), actual.size()) || actual != expected) {
            std::cout << shown
                      << ": intact, but its repair data is damaged and could not mend later damage\n";
            ++warnings;
        }
        // Warnings do not stop an entry from counting as intact.
        ++intact;
    }
    std::cout << packPath << ": " << pack.entries.size() << " entries: " << intact << " intact, "
              << repairable << " damaged but repairable, " << broken << " damaged beyond repair, " << warnings
              << " warnings\n";
    return (repairable || broken || warnings) ? 1 : 0;
}

// ---- append ----------------------------------------------------------------------------

int Append(const std::string& enginePath, const std::vector<std::string>& packPaths, const std::string& out) {
    // Copies the engine and sets its single-file field to the engine's length. It then writes an
    // appended-data header and one merged pack after the engine. Entry bytes are copied as stored,
    // without recompressing, after checking that they can be read.
    std::error_code ec;
    std::ifstream engineIn(enginePath, std::ios::binary);
    if (!engineIn) return Fail(enginePath + ": cannot be read");
    std::vector<uint8_t> engine((std::istreambuf_iterator<char>(engineIn)), std::istreambuf_iterator<char>());
    size_t field = 0;
    std::string error;
    if (!kr::FindSingleFileField(engine, field, error)) return Fail(enginePath + ": " + error);
    // The field holds a four-byte little-endian length; zero marks an engine with nothing appended
    // yet.
    uint32_t proper = static_cast<uint32_t>(engine[field]) | static_cast<uint32_t>(engine[field + 1]) << 8 |
                      static_cast<uint32_t>(engine[field + 2]) << 16 |
                      static_cast<uint32_t>(engine[field + 3]) << 24;
    if (proper != 0) {
        // Already a single-file build: its own appended data gives way to the new packs.
        if (proper > engine.size() || proper <= field + kr::kSingleFileFieldSize)
            return Fail(enginePath + ": its single-file field holds a length that does not fit the file");
        engine.resize(proper);
        std::cerr << "krpack: " << enginePath << " already carries packs; they are replaced\n";
    }
    // Leaves room for the appended header, so every offset still fits in 32 bits.
    if (engine.size() > UINT32_MAX - kr::kAppendedHeaderSize) return Fail(enginePath + ": too large");

    // Merge the packs as the engine does: normal packs in the given order, then update1 ..
    // update9, whose entries replace earlier ones of the same name.
    struct Source {
        std::string path;
        int update;
        OpenedPack pack;
    };
    // Held through unique_ptr so each Source, and the entries inside it, stays at one address
    // while sources is sorted. Chosen keeps raw pointers into them.
    std::vector<std::unique_ptr<Source>> sources;
    for (const std::string& p : packPaths) {
        auto s = std::make_unique<Source>();
        s->path = p;
        std::string stem = kr::SjisLowerAscii(fs::path(p).stem().string());
        // The stem is lowercased, so "Update3.KPF" gives 3. "update0", "update10" and any other
        // stem give 0, a normal pack.
        s->update = stem.size() == 7 && stem.compare(0, 6, "update") == 0 && stem[6] >= '1' && stem[6] <= '9'
                        ? stem[6] - '0'
                        : 0;
        // The first pack that cannot be opened stops the command before anything is written.
        if (!OpenForReading(p, s->pack, error)) return Fail(error);
        sources.push_back(std::move(s));
    }
    // stable_sort keeps command-line order among packs of the same level: normal packs (0) come
    // first, then update1 through update9.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const auto& a, const auto& b) { return a->update < b->update; });
    struct Chosen {
        Source* source;
        const kr::PackDirectoryEntry* entry;
    };
    std::vector<Chosen> chosen;
    std::map<std::string, size_t> byName;
    for (const auto& s : sources) {
        for (const kr::PackDirectoryEntry& e : s->pack.entries) {
            std::string lower = kr::SjisLowerAscii(e.name);
            // byName maps each lowercased name to its index in chosen. An update entry replaces
            // the earlier one in place, so entries keep the order of the first appearance of their
            // names.
            auto [it, added] = byName.emplace(lower, chosen.size());
            if (added) {
                chosen.push_back({s.get(), &e});
            } else if (s->update) {
                chosen[it->second] = {s.get(), &e};
            } else {
                return Fail(Quote(Utf8(e.name)) + " occurs in " + chosen[it->second].source->path +
                            " and in " + s->path + " (only update1.kpf .. update9.kpf may replace entries)");
            }
        }
    }

    std::vector<kr::PackWriterEntry> entries;
    for (const Chosen& c : chosen) {
        kr::PackWriterEntry w;
        w.name = c.entry->name;
        w.kind = c.entry->kind;
        // raw passes the bytes on as stored, with this compression method and unpacked size.
        w.raw = true;
        w.compression = c.entry->compression;
        w.unpackedSize = c.entry->unpackedSize;
        // c is copied into the lambda. It points into sources, which lives until WritePack below
        // has returned.
        w.load = [c](std::vector<uint8_t>& bytes, std::string& why) {
            // The stored bytes as they are, after checking that the engine could read them.
            kr::PackFile& file = c.source->pack.file;
            kr::PackEntryHead head;
            kr::PackStatus status = kr::ReadPackEntryHead(file, c.entry->headPosition(), head);
            if (status != kr::PackStatus::Ok) return why = kr::PackStatusText(status), false;
            bytes.resize(head.storedCount());
            if (!file.seek(head.dataPosition) || !file.readBytes(bytes.data(), bytes.size()))
                return why = "cannot be read", false;
            // The file now stands after the stored bytes, where their repair block begins.
            if (kr::repairEntry(file, bytes, head.checksum) < 0)
                return why = "damaged beyond repair in " + c.source->path, false;
            // A zlib entry is inflated only as a check; the result is thrown away and the stored
            // bytes are written unchanged.
            if (head.compression == 1) {
                std::vector<uint8_t> check;
                status = kr::InflatePackEntry(bytes, head.unpackedSize, check);
                if (status != kr::PackStatus::Ok) return why = std::string(kr::PackStatusText(status)), false;
            }
            return true;
        };
        entries.push_back(std::move(w));
    }

    fs::path outPath(out);
    AtomicOutput output(outPath);
    if (!output.ok()) return Fail(CannotWrite(outPath));
    uint32_t length = static_cast<uint32_t>(engine.size());
    // Writes the engine length into the field little-endian: 0x0001E240 becomes the bytes 40 E2 01
    // 00.
    for (int i = 0; i < 4; ++i) engine[field + i] = static_cast<uint8_t>(length >> (8 * i));
    // The header sits at offset `length`, right after the engine, and the pack follows it in the
    // same stream.
    std::vector<uint8_t> header = kr::AppendedDataHeader(static_cast<uint32_t>(kr::kAppendedHeaderSize), 0);
    output.stream.write(reinterpret_cast<const char*>(engine.data()),
                        static_cast<std::streamsize>(engine.size()));
    output.stream.write(reinterpret_cast<const char*>(header.data()),
                        static_cast<std::streamsize>(header.size()));
    kr::PackWriteOptions options;
    // Default options are used here, so no progress line is shown and no stats are gathered.
    if (!kr::WritePack(output.stream, entries, options, error)) return Fail(out + ": " + error);
    if (!output.commit()) return Fail(CannotWrite(outPath));
    // Gives the output the engine's permissions plus owner execute; errors here are ignored.
    fs::permissions(outPath, fs::status(enginePath, ec).permissions() | fs::perms::owner_exec, ec);
    std::cout << "krpack: wrote " << out << ": the engine (" << length << " bytes) with " << entries.size()
              << " entries from " << packPaths.size() << " pack(s)\n";
    return 0;
}

}  // namespace krpack
