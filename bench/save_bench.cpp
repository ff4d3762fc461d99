// Saving and loading a save file of one 1920x1080 layer picture and an array of 100,000
// integers. The save is split into compression (zlib's compress2 at level 1 against
// libdeflate at level 1, the engine's choice, in the same run), composing the file, writing it
// and the fsync with the rename and the folder sync; loading into reading, inflating and
// parsing. The file goes to a folder beside the program, on this machine's disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <random>

#include "capturing_reporter.h"
#include "files/save_format.h"
#include "platform/host.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kInts = 100000;

// The payload of a picture like a game's background: gradients, with noise of up to `noise`
// in two channels (3: a hard case for the compressor; 0: smooth, as drawn backgrounds are).
std::vector<uint8_t> Picture(uint32_t noise) {
    std::mt19937 rng(7);
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4), payload;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
            p[0] = static_cast<uint8_t>(x / 8 + (rng() & noise));
            p[1] = static_cast<uint8_t>(y / 5 + (rng() & noise));
            p[2] = static_cast<uint8_t>((x + y) / 12);
            p[3] = 255;
        }
    kr::BuildPicturePayload(payload, kWidth, kHeight, pixels.data(), kWidth * 4);
    return payload;
}

struct BenchData {
    std::vector<uint8_t> picture, smoothPicture, array;  // payloads
    std::vector<std::vector<uint8_t>> pending;
    std::vector<uint8_t> file;
    fs::path dir = fs::current_path() / "save-bench";
    std::string path = (dir / "bench.sd").string();
    std::unique_ptr<kr::HostServices> host = kr::CreateHostServices();

    BenchData() {
        picture = Picture(3);
        smoothPicture = Picture(0);
        const uint32_t dims[] = {kInts};
        kr::BeginVariablePayload(array, 1, dims, kInts * 8);
        for (int i = 0; i < kInts; ++i) {
            const int64_t v = (i * 37) % 1000 - 200;
            for (int b = 0; b < 8; ++b) array.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b)));
        }
        pending.resize(kr::kSaveSlots);
        if (!kr::BuildSaveRecord(kr::kSavePicture, picture, pending[0]) ||
            !kr::BuildSaveRecord(kr::kSaveVariable, array, pending[1]) ||
            kr::ComposeSaveFile({}, pending, file) != kr::kSaveOk)
            std::abort();
        fs::create_directories(dir);
    }
    ~BenchData() { fs::remove_all(dir); }
};

BenchData& Data() {
    static BenchData d;
    return d;
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (Data().picture.size() + Data().array.size())));
}

void BM_CompressZlibLevel1(benchmark::State& state) {
    BenchData& d = Data();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (const auto* payload : {&d.picture, &d.array}) {
            uLongf length = compressBound(payload->size());
            out.resize(length);
            if (compress2(out.data(), &length, payload->data(), payload->size(), 1) != Z_OK) std::abort();
            benchmark::DoNotOptimize(out.data());
        }
    }
    SetBytes(state);
}
BENCHMARK(BM_CompressZlibLevel1)->Unit(benchmark::kMillisecond);

void BM_CompressLibdeflateLevel1(benchmark::State& state) {
    BenchData& d = Data();
    std::vector<uint8_t> record;
    for (auto _ : state) {
        if (!kr::BuildSaveRecord(kr::kSavePicture, d.picture, record)) std::abort();
        if (!kr::BuildSaveRecord(kr::kSaveVariable, d.array, record)) std::abort();
        benchmark::DoNotOptimize(record.data());
    }
    SetBytes(state);
}
BENCHMARK(BM_CompressLibdeflateLevel1)->Unit(benchmark::kMillisecond);

void BM_ComposeFile(benchmark::State& state) {
    BenchData& d = Data();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (kr::ComposeSaveFile({}, d.pending, out) != kr::kSaveOk) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ComposeFile)->Unit(benchmark::kMillisecond);

// Writing the file without flushing it: what the save costs before the disk is involved.
void BM_WriteWithoutSync(benchmark::State& state) {
    BenchData& d = Data();
    const std::string path = d.path + ".nosync";
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, d.file.data(), d.file.size()) != static_cast<ssize_t>(d.file.size())) std::abort();
        close(fd);
    }
}
BENCHMARK(BM_WriteWithoutSync)->Unit(benchmark::kMillisecond);

// The engine's safe replace: temporary file, write, fsync, rename, folder sync.
void BM_SafeReplace(benchmark::State& state) {
    BenchData& d = Data();
    for (auto _ : state)
        if (d.host->replaceFile(d.path, d.file) != 0) std::abort();
}
BENCHMARK(BM_SafeReplace)->Unit(benchmark::kMillisecond);

// The whole save as SAVEDATA does it: both records compressed, the file composed and replaced.
void WholeSave(benchmark::State& state, const std::vector<uint8_t>& picture) {
    BenchData& d = Data();
    std::vector<std::vector<uint8_t>> pending(kr::kSaveSlots);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!kr::BuildSaveRecord(kr::kSavePicture, picture, pending[0]) ||
            !kr::BuildSaveRecord(kr::kSaveVariable, d.array, pending[1]) ||
            kr::ComposeSaveFile({}, pending, out) != kr::kSaveOk || d.host->replaceFile(d.path, out) != 0)
            std::abort();
    }
    SetBytes(state);
}
void BM_WholeSave(benchmark::State& state) { WholeSave(state, Data().picture); }
BENCHMARK(BM_WholeSave)->Unit(benchmark::kMillisecond);
void BM_WholeSaveSmoothPicture(benchmark::State& state) { WholeSave(state, Data().smoothPicture); }
BENCHMARK(BM_WholeSaveSmoothPicture)->Unit(benchmark::kMillisecond);

// Loading both records back as LOADDATA does: read the file, find, inflate and parse.
void BM_WholeLoad(benchmark::State& state) {
    BenchData& d = Data();
    if (d.host->replaceFile(d.path, d.file) != 0) std::abort();
    std::vector<uint8_t> file, payload;
    for (auto _ : state) {
        for (uint32_t k : {1u, 2u}) {
            kr::SaveIndex index;
            kr::SaveRecordView record;
            if (!d.host->readFile(d.path, file) || kr::ParseSaveIndex(file, index) != kr::kSaveOk ||
                kr::FindSaveRecord(file, index, k, record) != kr::kSaveOk ||
                kr::InflateSaveRecord(record, payload) != kr::kSaveOk)
                std::abort();
            kr::StoredPicture picture;
            kr::StoredVariable variable;
            if (k == 1 ? kr::ParsePicturePayload(payload, picture) != kr::kSaveOk
                       : kr::ParseVariablePayload(payload, variable) != kr::kSaveOk)
                std::abort();
        }
    }
    SetBytes(state);
}
BENCHMARK(BM_WholeLoad)->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv) {
    kr::bench::CapturingReporter reporter;
    if (!kr::bench::RunBenchmarks(argc, argv, reporter)) return 1;
    auto& t = reporter.realTime;
    const BenchData& d = Data();
    std::cout << "\nsave of a " << kWidth << "x" << kHeight << " picture and " << kInts << " integers: "
              << (d.picture.size() + d.array.size()) / 1024 << " KiB of payload, a file of " << d.file.size() / 1024
              << " KiB\n";
    if (t.count("BM_CompressZlibLevel1") && t.count("BM_CompressLibdeflateLevel1"))
        std::cout << "compression: zlib level 1 " << t["BM_CompressZlibLevel1"] << " ms, libdeflate level 1 "
                  << t["BM_CompressLibdeflateLevel1"] << " ms (libdeflate x"
                  << t["BM_CompressZlibLevel1"] / t["BM_CompressLibdeflateLevel1"] << " faster)\n";
    if (t.count("BM_WriteWithoutSync") && t.count("BM_SafeReplace"))
        std::cout << "writing " << t["BM_WriteWithoutSync"] << " ms; fsync, rename and folder sync "
                  << t["BM_SafeReplace"] - t["BM_WriteWithoutSync"] << " ms more\n";
    if (t.count("BM_WholeSave"))
        std::cout << "whole save " << t["BM_WholeSave"] << " ms, of the smooth picture "
                  << t["BM_WholeSaveSmoothPicture"] << " ms (goal: under 50 ms); load " << t["BM_WholeLoad"]
                  << " ms\n";
    benchmark::Shutdown();
    return 0;
}
