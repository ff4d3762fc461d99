#pragma once
// Small movies made by Debian's ffmpeg once per test run (into a folder removed at exit), a
// real MPEG file nobody here wrote (k3b-data), and the pictures and sound the engine made of
// them read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "graphics/picture_decode.h"
#include "test_support.h"

namespace kr::test {

inline const char* kFfmpeg = "/usr/bin/ffmpeg";
// The real MPEG-1 file of k3b-data: a still photo menu, 352 x 288 at 25 pictures per second, 10 s.
inline const char* kK3bMovie = "/usr/share/k3b/extra/k3bphotovcd.mpg";

// The test movies, 64 x 48:
// - colours.{mpg,mp4,webm}: one second red, one second blue, 30 pictures per second, and a tone
//   of 440 Hz at half the full scale for the two seconds (MPEG-1 video with MPEG audio layer 2,
//   H.264 with AAC, VP9 with Opus);
// - steps.mp4: ten pictures at 10 per second, picture n a grey of level 20 + 20 n, no sound;
// - silent.mp4: one second of green without sound;
// - huge.y4m, empty.y4m: a stream header claiming 9000 x 9000 pictures, and one claiming 0 x 0.
struct TestMovies {
    bool ready = false;
    std::string failure;
    std::filesystem::path dir;
    std::filesystem::path operator/(const std::string& name) const { return dir / name; }
};

inline const TestMovies& Movies() {
    static TempDir folder;
    static TestMovies movies = [] {
        TestMovies m;
        m.dir = folder.path();
        if (!std::filesystem::exists(kFfmpeg)) {
            m.failure = "no ffmpeg (scripts/setup.sh installs it)";
            return m;
        }
        // Two colour sources joined, and the tone as an input of its own (so that ffmpeg cuts its
        // samples into the frames each audio encoder wants).
        auto colours = [](const char* rate, std::vector<std::string> codecs) {
            std::vector<std::string> args = {"-f", "lavfi", "-i", "color=c=red:s=64x48:r=30:d=1", "-f", "lavfi", "-i",
                                             "color=c=blue:s=64x48:r=30:d=1", "-f", "lavfi", "-i",
                                             std::string("aevalsrc=0.5*sin(2*PI*440*t):s=") + rate + ":d=2",
                                             "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-map", "2:a"};
            args.insert(args.end(), codecs.begin(), codecs.end());
            return args;
        };
        struct Job {
            std::string name;
            std::vector<std::string> args;
        };
        const std::vector<std::string> common = {"-hide_banner", "-loglevel", "error", "-y"};
        std::vector<Job> jobs = {
            {"colours.mpg", colours("44100", {"-c:v", "mpeg1video", "-q:v", "2", "-c:a", "mp2", "-b:a", "192k"})},
            {"colours.mp4", colours("48000", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"})},
            {"colours.webm", colours("48000", {"-c:v", "libvpx-vp9", "-c:a", "libopus", "-b:a", "128k"})},
            {"steps.mp4", {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=10:d=1", "-vf",
                           "geq=lum='20+20*N':cb=128:cr=128", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p"}},
            {"silent.mp4", {"-f", "lavfi", "-i", "color=c=lime:s=64x48:r=30:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"}},
        };
        for (Job& job : jobs) {
            std::vector<std::string> args = common;
            args.insert(args.end(), job.args.begin(), job.args.end());
            args.push_back((m.dir / job.name).string());
            RunResult r = RunProgram(kFfmpeg, args, {}, 120000);
            if (r.exitCode != 0) {
                m.failure = "ffmpeg could not make " + job.name + ": " + r.err;
                return m;
            }
        }
        WriteFile(m.dir / "huge.y4m", "YUV4MPEG2 W9000 H9000 F30:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(4096, '\x80'));
        WriteFile(m.dir / "empty.y4m", "YUV4MPEG2 W0 H0 F30:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(64, '\x80'));
        m.ready = true;
        return m;
    }();
    return movies;
}

#define KR_NEED_TEST_MOVIES()                                                   \
    do {                                                                        \
        if (!::kr::test::Movies().ready) FAIL() << ::kr::test::Movies().failure; \
    } while (0)

// A PNG the engine wrote, as 32-bit pixels (blue, green, red, alpha).
struct Shot {
    DecodedPicture picture;
    bool ok = false;
    explicit Shot(const std::filesystem::path& png) {
        std::string bytes = std::filesystem::exists(png) ? ReadFile(png) : std::string();
        ok = !bytes.empty() &&
             DecodePng(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), picture) == 0;
    }
    // Red, green and blue at (x, y) as 0xRRGGBB.
    uint32_t rgb(int x, int y) const {
        const uint8_t* p = picture.row(y) + x * 4;
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
};

// True when each channel of `a` and `b` differs by at most `tolerance`.
inline bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)) > tolerance) return false;
    return true;
}

inline std::string Hex(uint32_t rgb) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", rgb);
    return text;
}

// The samples of a 16-bit stereo WAV file the engine wrote (--audio-out): left and right.
struct Wav {
    std::vector<int16_t> left, right;
    explicit Wav(const std::filesystem::path& path) {
        std::string b = std::filesystem::exists(path) ? ReadFile(path) : std::string();
        for (size_t i = 44; i + 3 < b.size(); i += 4) {
            auto s16 = [&](size_t at) {
                return static_cast<int16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
            };
            left.push_back(s16(i));
            right.push_back(s16(i + 2));
        }
    }
    // Root mean square of `samples` from frame `from` for `count` frames.
    static double Rms(const std::vector<int16_t>& samples, size_t from, size_t count) {
        double sum = 0;
        size_t n = 0;
        for (size_t i = from; i < from + count && i < samples.size(); ++i, ++n) sum += double(samples[i]) * samples[i];
        return n ? std::sqrt(sum / n) : 0;
    }
};

}  // namespace kr::test
