// Reading compressed pack entries, against libdeflate's one-shot inflate of the same streams
// from memory, measured in the same run. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>

#include "capturing_reporter.h"
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "files/file_access.h"
#include "files/pack_archive.h"
#include "files/pack_format.h"
#include "files/pack_writer.h"

namespace fs = std::filesystem;

namespace {

// Every pass of each benchmark unpacks 32 entries of 256 KiB, which is 8 MiB.
constexpr int kEntries = 32;
constexpr size_t kEntrySize = 256 * 1024;

// Script-like text: words of a small vocabulary, so it compresses about as game data does.
std::vector<uint8_t> TextLike(size_t n, uint32_t seed) {
    // The modulo 16 in the loop below matches these sixteen words, so adding or removing a word
    // means changing that count too.
    static const char* kWords[] = {
        "LAYER", "WAIT", "MSGTEXT", "name=", "x=",    "100",    "200",      "\"bg\\\\room.png\"",
        "SOUND", "\n",   "  ",      "IF",    "ENDIF", "@label", "0x00FF00", "TASK"};
    std::vector<uint8_t> out;
    std::mt19937 rng(seed);
    while (out.size() < n) {
        const char* w = kWords[rng() % 16];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        out.push_back(' ');
        // About one word in seven gets a random lowercase letter after it, so the text is not only
        // a repetition of the vocabulary.
        if (rng() % 7 == 0) out.push_back(static_cast<uint8_t>('a' + rng() % 26));
    }
    // The last word usually runs past n, and the cut makes every entry exactly n bytes, which the
    // fixed output buffers of the libdeflate benchmarks rely on.
    out.resize(n);
    return out;
}

// Shared by all benchmarks through Data(): the pack on disk, its directory, copies of the
// compressed streams for the libdeflate runs, and an engine whose directory is built from the
// folder holding the pack.
struct BenchData {
    fs::path dir;
    fs::path pack;
    std::vector<std::string> names;
    std::vector<kr::PackDirectoryEntry> entries;
    std::vector<std::vector<uint8_t>> streams;  // the stored zlib streams
    uint64_t unpackedBytes = 0;
    std::unique_ptr<kr::Platform> platform;
    std::unique_ptr<kr::Engine> engine;

    BenchData() {
        // The random suffix keeps separate runs from sharing a folder, and the destructor removes
        // it with everything inside.
        dir = fs::temp_directory_path() / ("kr-pack-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        pack = dir / "game.kpf";
        std::vector<kr::PackImageFile> files;
        for (int i = 0; i < kEntries; ++i) {
            files.push_back(
                {"data\\entry" + std::to_string(i) + ".txt", TextLike(kEntrySize, 1000 + i), false});
            names.push_back(files.back().name);
            unpackedBytes += kEntrySize;
        }
        std::vector<uint8_t> image = kr::BuildPackImage(files);
        std::ofstream(pack, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // The directory is parsed from the image in memory, so entry positions index the same
        // bytes the streams are copied from below.
        kr::PackFile file;
        file.openMemory(image);
        kr::PackHeader header;
        if (kr::ReadPackHeader(file, header) != kr::PackStatus::Ok ||
            kr::ReadPackDirectory(file, header, entries) != kr::PackStatus::Ok)
            std::abort();
        // Each stream is the packedSize bytes starting at dataPosition, the compressed data that
        // the pack reader inflates too.
        for (const auto& e : entries)
            streams.emplace_back(image.begin() + e.dataPosition,
                                 image.begin() + e.dataPosition + e.packedSize);
        platform = kr::CreateHeadlessPlatform();
        engine = std::make_unique<kr::Engine>(*platform);
        engine->core.gameFolder = dir.string() + "/";
        // The engine finds the pack through its game folder, so the file has to be written before
        // this call.
        if (kr::buildPackDirectory(*engine) != 0) std::abort();
    }
    ~BenchData() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on first use and destroyed at program exit, so the setup stays out of every timed loop and
// main can still read the streams after the runs.
BenchData& Data() {
    static BenchData data;
    return data;
}

void BM_LibdeflateZlibInflate(benchmark::State& state) {
    BenchData& d = Data();
    // One decompressor serves every stream, which keeps its allocation out of the timed loop.
    libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
    // Sized to exactly one entry, since each stream inflates to kEntrySize bytes.
    std::vector<uint8_t> out(kEntrySize);
    for (auto _ : state) {
        for (const auto& s : d.streams) {
            size_t n = 0;
            if (libdeflate_zlib_decompress(dec, s.data(), s.size(), out.data(), out.size(), &n) !=
                LIBDEFLATE_SUCCESS)
                state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    libdeflate_free_decompressor(dec);
    // Counted in unpacked bytes, so all four benchmarks report rates over the same output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.unpackedBytes));
}
BENCHMARK(BM_LibdeflateZlibInflate)->Unit(benchmark::kMillisecond);

void BM_LibdeflateRawInflate(benchmark::State& state) {
    // The deflate data alone: no zlib header, no Adler-32 check of the output.
    BenchData& d = Data();
    libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(kEntrySize);
    for (auto _ : state) {
        for (const auto& s : d.streams) {
            size_t n = 0;
            // Skips the 2-byte zlib header and the 4-byte Adler-32 trailer, which leaves only the
            // deflate data.
            if (libdeflate_deflate_decompress(dec, s.data() + 2, s.size() - 6, out.data(), out.size(), &n) !=
                LIBDEFLATE_SUCCESS)
                state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    libdeflate_free_decompressor(dec);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.unpackedBytes));
}
BENCHMARK(BM_LibdeflateRawInflate)->Unit(benchmark::kMillisecond);

void BM_PackReadEntry(benchmark::State& state) {
    // The pack reader: open the pack file, read the entry head and stream, inflate.
    BenchData& d = Data();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (const auto& e : d.entries) {
            kr::PackFile file;
            // The pack is opened again for every entry, so the open is part of the measured cost.
            if (!file.open(d.platform->openRead(d.pack.string())) ||
                kr::ReadPackEntryData(file, e.headPosition(), out) != kr::PackStatus::Ok)
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.unpackedBytes));
}
BENCHMARK(BM_PackReadEntry)->Unit(benchmark::kMillisecond);

void BM_LoadEngineFile(benchmark::State& state) {
    // The engine's whole path: lookup by name through the merged directory, then the read.
    BenchData& d = Data();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (const auto& name : d.names) {
            // Looks up the name as it was stored, backslash included, through the engine's merged
            // directory.
            if (kr::loadEngineFile(*d.engine, name, out) != 0) state.SkipWithError("load failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.unpackedBytes));
}
BENCHMARK(BM_LoadEngineFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    kr::bench::CapturingReporter reporter;
    if (!kr::bench::RunBenchmarks(argc, argv, reporter)) return 1;
    // Prints ours divided by peer, so 12 ms against 10 ms prints x1.2, 20% slower than the peer.
    auto ratio = [&](const char* ours, const char* peer) {
        auto& real = reporter.realTime;
        auto& cpu = reporter.cpuTime;
        // Prints nothing when either result is absent, as when a filter left one unrun, or when
        // the peer's time is zero or less and the division would mean nothing.
        if (!real.count(ours) || !real.count(peer) || real[peer] <= 0 || cpu[peer] <= 0) return;
        std::cout << ours << " / " << peer << ": real time x" << real[ours] / real[peer] << ", CPU time x"
                  << cpu[ours] / cpu[peer] << " (1.0 is the peer's speed)\n";
    };
    std::cout << "\n"
              << kEntries << " entries of " << kEntrySize / 1024 << " KiB, compressed to " <<
        [&] {
            uint64_t n = 0;
            for (const auto& s : Data().streams) n += s.size();
            return n;
        }() << " bytes\n";
    ratio("BM_PackReadEntry", "BM_LibdeflateZlibInflate");
    ratio("BM_LoadEngineFile", "BM_LibdeflateZlibInflate");
    ratio("BM_PackReadEntry", "BM_LibdeflateRawInflate");
    ratio("BM_LoadEngineFile", "BM_LibdeflateRawInflate");
    benchmark::Shutdown();
    return 0;
}
