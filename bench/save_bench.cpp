// Saving and loading a save file of one 1920x1080 layer picture and an array of 100,000
// integers, for two pictures: a noisy one (a hard case for the compressor) and a game screen
// (the demo's dialogue frame enlarged three times). The save is split into compression
// (zlib's compress2 at level 1, libdeflate at level 1 on one thread, and the engine's two
// pieces at once on two pixel workers, in the same run), writing the file, and the fsync with
// the rename and the folder sync; the whole save as SAVEDATA does it (one libdeflate call per
// record) and in two pieces; loading into reading, inflating and parsing. The file goes to a folder beside the program, on this machine's disk.
// Times are wall-clock times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>

#include "capturing_reporter.h"
#include "files/save_format.h"
#include "graphics/picture_decode.h"
#include "graphics/pixel_workers.h"
#include "platform/host.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kInts = 100000;
constexpr const char* kPictureNames[] = {"noisy picture", "game screen"};

// Gradients with noise of up to 3 in two channels.
std::vector<uint8_t> NoisyPicture() {
    std::mt19937 rng(7);
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4), payload;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
            p[0] = static_cast<uint8_t>(x / 8 + (rng() & 3));
            p[1] = static_cast<uint8_t>(y / 5 + (rng() & 3));
            p[2] = static_cast<uint8_t>((x + y) / 12);
            p[3] = 255;
        }
    kr::BuildPicturePayload(payload, kWidth, kHeight, pixels.data(), kWidth * 4);
    return payload;
}

// The demo's 640x480 dialogue frame, each pixel made 3x3, cut to 1920x1080.
std::vector<uint8_t> GameScreen() {
    std::ifstream in(std::string(KR_SOURCE_DIR) + "/tests/golden/demo_story_page_f130.png", std::ios::binary);
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kr::DecodedPicture frame;
    if (kr::DecodePng(png, frame) != 0 || frame.width * 3 < kWidth || frame.height * 3 < kHeight) std::abort();
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4), payload;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            std::memcpy(&pixels[(static_cast<size_t>(y) * kWidth + x) * 4], frame.row(y / 3) + (x / 3) * 4, 4);
    kr::BuildPicturePayload(payload, kWidth, kHeight, pixels.data(), kWidth * 4);
    return payload;
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct BenchData {
    std::vector<uint8_t> pictures[2], array;  // payloads
    std::vector<uint8_t> files[2];            // the save file of each picture and the array
    fs::path dir = fs::current_path() / "save-bench";
    std::string path = (dir / "bench.sd").string();
    std::unique_ptr<kr::HostServices> host = kr::CreateHostServices();
    kr::PixelWorkers workers;
    double pieceCpuMs[2] = {0, 0};  // CPU time of each piece's thread, summed since the last reset
    kr::RunTwoPieces onWorkers = [this](const std::function<void(int)>& body) {
        kr::runPieces(workers, 2, [&](int piece) {
            const double start = ThreadCpuMs();
            body(piece);
            pieceCpuMs[piece] += ThreadCpuMs() - start;
        });
    };

    BenchData() {
        pictures[0] = NoisyPicture();
        pictures[1] = GameScreen();
        const uint32_t dims[] = {kInts};
        kr::BeginVariablePayload(array, 1, dims, kInts * 8);
        for (int i = 0; i < kInts; ++i) {
            const int64_t v = (i * 37) % 1000 - 200;
            for (int b = 0; b < 8; ++b) array.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b)));
        }
        if (!workers.start(2)) std::abort();
        for (int p = 0; p < 2; ++p) {
            std::vector<std::vector<uint8_t>> pending(kr::kSaveSlots);
            if (!kr::BuildSaveRecord(kr::kSavePicture, pictures[p], pending[0], onWorkers) ||
                !kr::BuildSaveRecord(kr::kSaveVariable, array, pending[1], onWorkers) ||
                kr::ComposeSaveFile({}, pending, files[p]) != kr::kSaveOk)
                std::abort();
        }
        fs::create_directories(dir);
    }
    ~BenchData() { fs::remove_all(dir); }
};

BenchData& Data() {
    static BenchData d;
    return d;
}

const std::vector<uint8_t>& PictureOf(const benchmark::State& state) { return Data().pictures[state.range(0)]; }

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (PictureOf(state).size() + Data().array.size())));
}

void BM_CompressZlibLevel1(benchmark::State& state) {
    BenchData& d = Data();
    std::vector<uint8_t> out;
    const std::vector<uint8_t>* payloads[] = {&PictureOf(state), &d.array};
    for (auto _ : state) {
        for (const std::vector<uint8_t>* payload : payloads) {
            uLongf length = compressBound(payload->size());
            out.resize(length);
            if (compress2(out.data(), &length, payload->data(), payload->size(), 1) != Z_OK) std::abort();
            benchmark::DoNotOptimize(out.data());
        }
    }
    SetBytes(state);
}

// Both records as the engine builds them: `runTwo` empty compresses each with one libdeflate call.
void Compress(benchmark::State& state, const kr::RunTwoPieces& runTwo) {
    BenchData& d = Data();
    std::vector<uint8_t> record;
    size_t compressed = 0;
    d.pieceCpuMs[0] = d.pieceCpuMs[1] = 0;
    for (auto _ : state) {
        if (!kr::BuildSaveRecord(kr::kSavePicture, PictureOf(state), record, runTwo)) std::abort();
        compressed = record.size();
        if (!kr::BuildSaveRecord(kr::kSaveVariable, d.array, record, runTwo)) std::abort();
        compressed += record.size();
        benchmark::DoNotOptimize(record.data());
    }
    state.counters["KiB"] = static_cast<double>(compressed) / 1024;
    if (runTwo) {
        const auto per = static_cast<double>(state.iterations());
        state.counters["piece0_cpu_ms"] = d.pieceCpuMs[0] / per;
        state.counters["piece1_cpu_ms"] = d.pieceCpuMs[1] / per;
    }
    SetBytes(state);
}
void BM_CompressLibdeflateLevel1(benchmark::State& state) { Compress(state, {}); }
void BM_CompressTwoPieces(benchmark::State& state) { Compress(state, Data().onWorkers); }

// Writing the file without flushing it: what the save costs before the disk is involved.
void BM_WriteWithoutSync(benchmark::State& state) {
    BenchData& d = Data();
    const std::vector<uint8_t>& file = d.files[state.range(0)];
    const std::string path = d.path + ".nosync";
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::abort();
        close(fd);
    }
}

// The engine's safe replace: temporary file, write, fsync, rename, folder sync.
void BM_SafeReplace(benchmark::State& state) {
    BenchData& d = Data();
    for (auto _ : state)
        if (d.host->replaceFile(d.path, d.files[state.range(0)]) != 0) std::abort();
}

// The whole save as SAVEDATA does it: both records compressed, the file composed and replaced.
void WholeSave(benchmark::State& state, const kr::RunTwoPieces& runTwo) {
    BenchData& d = Data();
    std::vector<std::vector<uint8_t>> pending(kr::kSaveSlots);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!kr::BuildSaveRecord(kr::kSavePicture, PictureOf(state), pending[0], runTwo) ||
            !kr::BuildSaveRecord(kr::kSaveVariable, d.array, pending[1], runTwo) ||
            kr::ComposeSaveFile({}, pending, out) != kr::kSaveOk || d.host->replaceFile(d.path, out) != 0)
            std::abort();
    }
    SetBytes(state);
}
void BM_WholeSave(benchmark::State& state) { WholeSave(state, {}); }
void BM_WholeSaveTwoPieces(benchmark::State& state) { WholeSave(state, Data().onWorkers); }

// Loading both records back as LOADDATA does: read the file, find, inflate and parse.
void BM_WholeLoad(benchmark::State& state) {
    BenchData& d = Data();
    if (d.host->replaceFile(d.path, d.files[state.range(0)]) != 0) std::abort();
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

// Every benchmark once per picture, in wall-clock time (the pieces run on other threads).
#define KR_SAVE_BENCHMARK(name) BENCHMARK(name)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)
KR_SAVE_BENCHMARK(BM_CompressZlibLevel1);
KR_SAVE_BENCHMARK(BM_CompressLibdeflateLevel1);
KR_SAVE_BENCHMARK(BM_CompressTwoPieces);
KR_SAVE_BENCHMARK(BM_WriteWithoutSync);
KR_SAVE_BENCHMARK(BM_SafeReplace);
KR_SAVE_BENCHMARK(BM_WholeSave);
KR_SAVE_BENCHMARK(BM_WholeSaveTwoPieces);
KR_SAVE_BENCHMARK(BM_WholeLoad);

}  // namespace

int main(int argc, char** argv) {
    kr::bench::CapturingReporter reporter;
    if (!kr::bench::RunBenchmarks(argc, argv, reporter)) return 1;
    auto& t = reporter.realTime;
    const BenchData& d = Data();
    for (int p = 0; p < 2; ++p) {
        auto at = [&](const std::string& name) {
            const auto it = t.find(name + "/" + std::to_string(p) + "/real_time");
            return it == t.end() ? -1.0 : it->second;
        };
        std::cout << "\n" << kPictureNames[p] << ": " << kWidth << "x" << kHeight << " and " << kInts << " integers, "
                  << (d.pictures[p].size() + d.array.size()) / 1024 << " KiB of payload, a file of "
                  << d.files[p].size() / 1024 << " KiB\n";
        std::cout << "  compression: zlib level 1 " << at("BM_CompressZlibLevel1") << " ms, libdeflate level 1 "
                  << at("BM_CompressLibdeflateLevel1") << " ms, two pieces at once " << at("BM_CompressTwoPieces")
                  << " ms\n";
        std::cout << "  writing " << at("BM_WriteWithoutSync") << " ms; fsync, rename and folder sync "
                  << at("BM_SafeReplace") - at("BM_WriteWithoutSync") << " ms more\n";
        std::cout << "  whole save " << at("BM_WholeSave") << " ms (goal: under 50 ms; in two pieces "
                  << at("BM_WholeSaveTwoPieces") << " ms); load " << at("BM_WholeLoad") << " ms\n";
    }
    benchmark::Shutdown();
    return 0;
}
