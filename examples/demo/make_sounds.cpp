// Makes the demo game's sounds at build time: music.ogg (an eight-second piece whose last six
// seconds loop from the two-second mark), click.wav (the START button) and voice.wav (a
// babble of syllables under a line of dialogue). Everything is synthesised here; the Ogg
// file is encoded with libvorbisenc. Usage: make_sounds OUT_DIR
// With --bench it writes the sound benchmark's streams instead: eight ten-second pieces,
// bench_0.ogg to bench_7.ogg, each in another key.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

double Note(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

// A soft electric-piano-like tone: two partials with a fast attack and an exponential decay.
double Tone(double freq, double t) {
    if (t < 0) return 0;
    double env = (1 - std::exp(-t * 200)) * std::exp(-t * 2.2);
    return env * (std::sin(2 * kPi * freq * t) + 0.3 * std::sin(4 * kPi * freq * t + 0.5));
}

// Stereo floats, interleaved.
std::vector<float> Music(int transpose = 0, int beats = 16) {
    const double beat = 0.5;  // 120 beats a minute, 16 beats = 8 seconds
    const int chords[4][3] = {{-9, -5, -2}, {-7, -4, 0}, {-12, -8, -5}, {-10, -7, -3}};
    const int melody[16] = {3, 7, 10, 7, 5, 8, 12, 8, 0, 3, 7, 3, 2, 5, 9, 5};
    size_t frames = static_cast<size_t>(beats * beat * kRate);
    std::vector<float> out(frames * 2, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kRate;
        int b = static_cast<int>(t / beat);
        double l = 0, r = 0;
        // Chords change every four beats (the first bar is the intro, played once).
        const int* chord = chords[(b / 4) % 4];
        const int key = transpose;
        double bar = t - (b / 4) * 4 * beat;
        for (int k = 0; k < 3; ++k) {
            double v = 0.12 * Tone(Note(chord[k] - 12 + key), bar);
            l += v * (k == 0 ? 1.0 : 0.6);
            r += v * (k == 2 ? 1.0 : 0.6);
        }
        if (b >= 4) {  // the melody enters after the intro
            double m = 0.16 * Tone(Note(melody[b % 16] + key), t - b * beat);
            l += m * 0.8;
            r += m;
        }
        out[2 * i] = static_cast<float>(l);
        out[2 * i + 1] = static_cast<float>(r);
    }
    return out;
}

std::vector<int16_t> Click() {
    std::vector<int16_t> out;
    uint32_t noise = 12345;
    for (int i = 0; i < kRate * 40 / 1000; ++i) {
        double t = static_cast<double>(i) / kRate;
        noise = noise * 1664525u + 1013904223u;
        double n = (static_cast<int32_t>(noise) / 2147483648.0) * std::exp(-t * 400);
        double v = 0.5 * std::sin(2 * kPi * 1800 * t) * std::exp(-t * 120) + 0.3 * n;
        out.push_back(static_cast<int16_t>(v * 26000));
    }
    return out;
}

// Syllables of a buzzing glottal tone shaped by two moving formants, like murmured speech.
std::vector<int16_t> Voice() {
    const double syllables[][3] = {{220, 700, 1200}, {240, 400, 2300}, {200, 600, 1000}, {230, 300, 2600},
                                   {210, 750, 1150}, {190, 450, 900}};
    const double length = 0.14, gap = 0.04;
    std::vector<int16_t> out;
    double phase = 0, f1s = 0, f1c = 0, f2s = 0, f2c = 0;
    for (const auto& s : syllables) {
        int n = static_cast<int>((length + gap) * kRate);
        for (int i = 0; i < n; ++i) {
            double t = static_cast<double>(i) / kRate;
            double env = t < length ? std::sin(kPi * t / length) : 0;
            phase += s[0] * (1 - 0.15 * t / length) / kRate;
            double source = 2 * (phase - std::floor(phase)) - 1;
            // Two resonators (state-variable style) tuned to the syllable's formants.
            auto resonate = [&](double f, double& a, double& b) {
                double k = 2 * std::sin(kPi * f / kRate);
                a += k * b;
                b += k * (source - a - 0.15 * b);
                return a;
            };
            double v = 0.5 * resonate(s[1], f1s, f1c) + 0.3 * resonate(s[2], f2s, f2c);
            out.push_back(static_cast<int16_t>(std::clamp(v * env * 9000, -32000.0, 32000.0)));
        }
    }
    return out;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& mono) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    uint32_t bytes = static_cast<uint32_t>(mono.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    std::fwrite(mono.data(), 2, mono.size(), f);
    return std::fclose(f) == 0;
}

bool WriteOgg(const std::string& path, const std::vector<float>& stereo) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, kRate, 0.3f) != 0) return false;
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", "krengine demo");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x6b72);  // a fixed serial: the same bytes every build
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) {
        std::fwrite(page.header, 1, page.header_len, f);
        std::fwrite(page.body, 1, page.body_len, f);
    }
    size_t frames = stereo.size() / 2, at = 0;
    bool eos = false;
    while (!eos) {
        size_t n = std::min<size_t>(4096, frames - at);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i) {
                buffer[0][i] = stereo[2 * (at + i)];
                buffer[1][i] = stereo[2 * (at + i) + 1];
            }
        }
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        at += n;
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (!eos && ogg_stream_pageout(&os, &page)) {
                    std::fwrite(page.header, 1, page.header_len, f);
                    std::fwrite(page.body, 1, page.body_len, f);
                    eos = ogg_page_eos(&page) != 0;
                }
            }
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool bench = argc == 3 && std::string(argv[1]) == "--bench";
    if (argc != 2 && !bench) {
        std::fputs("usage: make_sounds [--bench] OUT_DIR\n", stderr);
        return 2;
    }
    std::string dir = argv[argc - 1];
    if (bench) {
        for (int i = 0; i < 8; ++i)
            if (!WriteOgg(dir + "/bench_" + std::to_string(i) + ".ogg", Music(i - 4, 20))) return 1;
        return 0;
    }
    bool ok = WriteOgg(dir + "/music.ogg", Music()) && WriteWav(dir + "/click.wav", Click()) &&
              WriteWav(dir + "/voice.wav", Voice());
    if (!ok) std::fputs("make_sounds: cannot write the sounds\n", stderr);
    return ok ? 0 : 1;
}
