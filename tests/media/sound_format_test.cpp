// The WAV reader and the Ogg Vorbis stream over memory images, with files nobody here wrote.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "media/sound_fixture.h"
#include "media/sound_format.h"
#include "test_support.h"

namespace kr::test {
namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Set16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Set16(b, at, v & 0xFFFF);
    Set16(b, at + 2, v >> 16);
}

// MakeWav(2, 22050, 16, 100) gives a block of 2 × 16 / 8 = 4 bytes and 100 × 4 = 400 data bytes,
// after a 44-byte header: 12 for RIFF/size/WAVE, 8 + 16 for the fmt chunk and 8 for the data chunk
// header.
TEST(WavReader, ReadsFormatAndData) {
    auto wav = MakeWav(2, 22050, 16, 100, Ramp);
    WavInfo info;
    ASSERT_EQ(ParseWav(wav, info), 0);
    EXPECT_EQ(info.format.channels, 2);
    EXPECT_EQ(info.format.samplesPerSecond, 22050u);
    EXPECT_EQ(info.format.blockAlign, 4);
    EXPECT_EQ(info.format.bitsPerSample, 16);
    EXPECT_EQ(info.dataOffset, 44u);
    EXPECT_EQ(info.dataSize, 400u);

    // Chunks before "fmt " and between it and "data" are stepped over, odd sizes padded.
    std::vector<uint8_t> padded(wav.begin(), wav.begin() + 12);
    // A JUNK chunk of declared size 3 takes 8 + 3 bytes plus one pad byte to reach an even length,
    // 12 bytes in all.
    const uint8_t junk[] = {'J', 'U', 'N', 'K', 3, 0, 0, 0, 1, 2, 3, 0};
    padded.insert(padded.end(), std::begin(junk), std::end(junk));
    // Bytes 12 to 36 are the whole fmt chunk: its 8-byte header and 16-byte body.
    padded.insert(padded.end(), wav.begin() + 12, wav.begin() + 36);
    // A LIST chunk of size 1 takes 8 + 1 + 1 pad = 10 bytes.
    const uint8_t list[] = {'L', 'I', 'S', 'T', 1, 0, 0, 0, 9, 0};
    padded.insert(padded.end(), std::begin(list), std::end(list));
    padded.insert(padded.end(), wav.begin() + 36, wav.end());
    // The RIFF size counts everything after the tag and size field, so it is the new total minus
    // 8.
    Set32(padded, 4, static_cast<uint32_t>(padded.size() - 8));
    ASSERT_EQ(ParseWav(padded, info), 0);
    // The data header moves by both inserted chunks: 44 + 12 + 10 = 66.
    EXPECT_EQ(info.dataOffset, 44u + 12 + 10);
    EXPECT_EQ(info.dataSize, 400u);

    // The built-in silence: 468 frames of 16-bit stereo at 44,100 Hz.
    ASSERT_EQ(ParseWav(SilentWavImage(), info), 0);
    EXPECT_EQ(SilentWavImage().size(), 1930u);
    // 468 frames × 4-byte stereo blocks = 1872 data bytes.
    EXPECT_EQ(info.dataSize, 1872u);
    EXPECT_EQ(info.format.samplesPerSecond, 44100u);
}

// Offsets into the mono 8000 Hz image: 16 fmt size, 20 format tag, 22 channels, 24 rate, 32 block
// align, 34 bits, 36 the data tag, 40 the data size; a block align of 3 is wrong because mono
// 16-bit needs 2.
TEST(WavReader, RefusesDamagedHeadersWithTheirCodes) {
    auto good = MakeWav(1, 8000, 16, 10, Ramp);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        int code;
    };
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }, -10030},
        {"no RIFF", [](auto& b) { b[0] = 'X'; }, -10040},
        {"too short for RIFF", [](auto& b) { b.resize(6); }, -10040},
        {"no WAVE", [](auto& b) { b[8] = 'X'; }, -10050},
        {"no fmt chunk", [](auto& b) { b[12] = 'x'; }, -10060},
        {"fmt shorter than 16", [](auto& b) { Set32(b, 16, 14); }, -10060},
        {"fmt past the image", [](auto& b) { Set32(b, 16, 1000); }, -10080},
        {"data past the image", [](auto& b) { Set32(b, 40, 1000); }, -10080},
        {"no data chunk", [](auto& b) { b[36] = 'x'; }, -10070},
        {"not PCM", [](auto& b) { Set16(b, 20, 3); }, -10200},
        {"no channels", [](auto& b) { Set16(b, 22, 0); }, -10200},
        {"six channels", [](auto& b) { Set16(b, 22, 6); }, -10200},
        {"rate 0", [](auto& b) { Set32(b, 24, 0); }, -10200},
        {"block align 0", [](auto& b) { Set16(b, 32, 0); }, -10200},
        {"block align wrong", [](auto& b) { Set16(b, 32, 3); }, -10200},
        {"24 bits", [](auto& b) { Set16(b, 34, 24); }, -10200},
    };
    // Each case damages its own copy of the good image, so no damage carries into the next case.
    for (const Case& c : cases) {
        auto b = good;
        c.damage(b);
        WavInfo info;
        EXPECT_EQ(ParseWav(b, info), c.code) << c.what;
    }
}

// Files found on the host and not written here; the test is skipped where alsa-utils is absent.
TEST(WavReader, ReadsTheAlsaTestFiles) {
    const std::string dir = "/usr/share/sounds/alsa";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "alsa-utils is not installed";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".wav") continue;
        auto image = ReadBytes(entry.path());
        WavInfo info;
        ASSERT_EQ(ParseWav(image, info), 0) << entry.path();
        EXPECT_GT(info.dataSize, 0u);
        // The sum is taken in size_t so a large offset plus size cannot wrap at 32 bits before the
        // comparison.
        EXPECT_LE(static_cast<size_t>(info.dataOffset) + info.dataSize, image.size());
        // The data chunk holds only whole frames.
        EXPECT_EQ(info.dataSize % info.format.blockAlign, 0u);
        ++files;
    }
    // The folder must have yielded more than three .wav files.
    EXPECT_GT(files, 3);
}

// The whole stream through OggStream, and through libvorbisfile reading the file itself.
std::vector<uint8_t> DecodeAll(OggStream& s) {
    // Reads 4096-byte pieces until read returns 0 or a negative value, so an error simply ends the
    // output.
    std::vector<uint8_t> out;
    uint8_t piece[4096];
    for (;;) {
        int n = s.read(piece, sizeof piece);
        if (n <= 0) break;
        out.insert(out.end(), piece, piece + n);
    }
    return out;
}

// ov_read is asked for little-endian (0), 16-bit (2), signed (1) samples, the layout OggStream is
// compared against; a file the library cannot open gives an empty result.
std::vector<uint8_t> DecodeWithLibrary(const std::string& path) {
    OggVorbis_File vf;
    std::vector<uint8_t> out;
    if (ov_fopen(path.c_str(), &vf) != 0) return out;
    char piece[4096];
    int bitstream = 0;
    long n;
    while ((n = ov_read(&vf, piece, sizeof piece, 0, 2, 1, &bitstream)) > 0) out.insert(out.end(), piece, piece + n);
    ov_clear(&vf);
    return out;
}

const char* kFreedesktop = "/usr/share/sounds/freedesktop/stereo";

TEST(OggStream, DecodesTheFreedesktopSoundsLikeTheLibrary) {
    if (!std::filesystem::exists(kFreedesktop)) GTEST_SKIP() << "sound-theme-freedesktop is not installed";
    for (const char* name : {"bell.oga", "complete.oga", "audio-test-signal.oga"}) {
        std::string path = std::string(kFreedesktop) + "/" + name;
        auto image = ReadBytes(path);
        OggStream s;
        ASSERT_EQ(s.open(image), 0) << name;
        EXPECT_EQ(s.format().bitsPerSample, 16);
        EXPECT_GE(s.format().channels, 1);
        auto ours = DecodeAll(s);
        auto theirs = DecodeWithLibrary(path);
        // The decode yields exactly totalFrames whole frames, with no partial frame at the end.
        EXPECT_EQ(ours.size(), static_cast<size_t>(s.totalFrames()) * s.format().blockAlign) << name;
        EXPECT_TRUE(ours == theirs) << name;
        // lengthMs is the frame count in milliseconds rounded down by integer division.
        EXPECT_EQ(s.lengthMs(), s.totalFrames() * 1000 / s.format().samplesPerSecond);

        // A seek lands on the exact frame: the bytes from there match the whole decode.
        int64_t frame = s.totalFrames() / 3;
        ASSERT_EQ(s.seekFrame(frame), 0);
        uint8_t piece[4096];
        int n = s.read(piece, sizeof piece);
        ASSERT_GT(n, 0);
        // The frame index is 64-bit, so frame × blockAlign cannot overflow while finding the
        // matching byte in the library's decode.
        EXPECT_EQ(0, std::memcmp(piece, theirs.data() + frame * s.format().blockAlign, n)) << name;
    }
}

TEST(OggStream, MixesSixChannelsDownToStereo) {
    // Made with ffmpeg from a sine on the front left channel only, the others silent.
    auto image = ReadBytes(std::string(KR_SOURCE_DIR) + "/fuzz/corpus/ogg_stream/six_channels.ogg");
    OggStream s;
    ASSERT_EQ(s.open(image), 0);
    // The source keeps its six channels while the format reported to callers is stereo.
    EXPECT_EQ(s.sourceChannels(), 6);
    EXPECT_EQ(s.format().channels, 2);
    EXPECT_EQ(s.format().blockAlign, 4);
    auto pcm = DecodeAll(s);
    ASSERT_EQ(pcm.size(), static_cast<size_t>(s.totalFrames()) * 4);
    int32_t peakLeft = 0, peakRight = 0;
    // Each 4-byte frame holds a little-endian 16-bit left sample followed by the right one.
    for (size_t i = 0; i + 3 < pcm.size(); i += 4) {
        peakLeft = std::max(peakLeft, std::abs(static_cast<int16_t>(pcm[i] | pcm[i + 1] << 8)));
        peakRight = std::max(peakRight, std::abs(static_cast<int16_t>(pcm[i + 2] | pcm[i + 3] << 8)));
    }
    EXPECT_GT(peakLeft, 1000) << "the front left channel goes left";
    EXPECT_LT(peakRight, 64) << "and not right";
}

TEST(OggStream, RefusesWhatItCannotPlay) {
    OggStream s;
    std::vector<uint8_t> garbage(5000, 0x5A);
    // 5000 bytes of 0x5A hold no Ogg page, which open reports as -1030.
    EXPECT_EQ(s.open(garbage), -1030);
    if (!std::filesystem::exists(kFreedesktop)) GTEST_SKIP() << "sound-theme-freedesktop is not installed";
    // Two files one after the other make a chained stream of two logical streams.
    auto a = ReadBytes(std::string(kFreedesktop) + "/bell.oga");
    auto chained = a;
    auto b = ReadBytes(std::string(kFreedesktop) + "/complete.oga");
    chained.insert(chained.end(), b.begin(), b.end());
    // A second logical stream after the first is refused with its own code, -1045, not taken as
    // damage.
    EXPECT_EQ(s.open(chained), -1045);
    // A stream cut in its first pages is not a stream.
    std::vector<uint8_t> cut(a.begin(), a.begin() + 100);
    // 100 bytes of a real file give the same -1030 as the garbage.
    EXPECT_EQ(s.open(cut), -1030);
}

}  // namespace
}  // namespace kr::test
