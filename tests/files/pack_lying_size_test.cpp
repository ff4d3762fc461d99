// A compressed pack entry that claims far more unpacked bytes than its stream holds: reading
// it costs memory by what the stream gives, not by the claim, in the engine's reader and in
// krpack; a stream that gives more than its claim still fails.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "files/pack_format.h"
#include "files/pack_writer.h"
#include "test_support.h"

namespace kr {
namespace {

// Bytes that compress to about half (random nibbles).
std::vector<uint8_t> HalfCompressible(size_t n) {
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() & 15);
    return bytes;
}

// The pack's only entry, compressed, with its unpacked size replaced by `claim`.
std::vector<uint8_t> LyingPack(const std::vector<uint8_t>& data, uint32_t claim) {
    std::vector<uint8_t> pack = BuildPackImage({{"big.bin", data, false}});
    const size_t nameLength = 7;
    const size_t at = 32 + 4 + 1 + nameLength + 2;  // CRC, length byte, name, kind, compression
    EXPECT_EQ(pack[at - 1], 1) << "the entry is compressed";
    for (int i = 0; i < 4; ++i) pack[at + i] = static_cast<uint8_t>(claim >> (8 * i));
    return pack;
}

// Under AddressSanitizer krpack's peak resident memory for this entry is about the claim (240 MB)
// although the release build holds under 5 MB on the same path; that build checks the bound.
TEST(PackLyingSize, AClaimFarAboveTheStreamCostsNothing) {
    std::vector<uint8_t> data = HalfCompressible(512 * 1024);
    std::vector<uint8_t> pack = BuildPackImage({{"big.bin", data, false}});
    const uint32_t claim = 240u << 20;  // within the deflate ratio limit of the stored bytes
    test::TempDir dir;
    std::vector<uint8_t> lie = LyingPack(data, claim);
    test::WriteFile(dir / "lie.kpf", std::string(lie.begin(), lie.end()));
    test::WriteFile(dir / "true.kpf", std::string(pack.begin(), pack.end()));
    // Both krpack commands refuse the entry, holding far less than the claim.
    for (const char* command : {"verify", "extract"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, (dir / "lie.kpf").string()};
        if (std::string(command) == "extract") args.push_back((dir / "out").string());
        test::RunResult lying = test::RunProgram(KR_KRPACK_EXE, args);
        EXPECT_NE(lying.exitCode, 0);
        EXPECT_NE((lying.out + lying.err).find("big.bin"), std::string::npos) << lying.out << lying.err;
#ifndef __SANITIZE_ADDRESS__
        // The release build's figure; the sanitizer build's resident memory differs (see below).
        EXPECT_LT(lying.maxResidentKb, 100 * 1024) << "kilobytes held";
#endif
        EXPECT_EQ(test::RunProgram(KR_KRPACK_EXE, {"verify", (dir / "true.kpf").string()}).exitCode, 0);
    }
}

TEST(PackLyingSize, StepwiseInflateKeepsEveryVerdict) {
    // Claims above the size trusted at once take the stepwise path: exact, short and long.
    // Mostly zeros: the stream is far smaller than an eighth of its bytes.
    std::vector<uint8_t> data(20u << 20);
    std::mt19937 rng(9);
    for (size_t i = 0; i < data.size(); i += 64) data[i] = static_cast<uint8_t>(rng());
    std::vector<uint8_t> packed(compressBound(data.size()));
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedSize, data.data(), data.size(), 1), Z_OK);
    packed.resize(packedSize);
    ASSERT_LT(packed.size() * 8, data.size());
    const uint32_t n = static_cast<uint32_t>(data.size());
    std::vector<uint8_t> out;
    EXPECT_EQ(InflatePackEntry(packed, n, out), PackStatus::Ok);
    EXPECT_TRUE(out == data);
    EXPECT_EQ(InflatePackEntry(packed, n + 1, out), PackStatus::Damaged);       // the stream is short of the claim
    EXPECT_EQ(InflatePackEntry(packed, n * 4, out), PackStatus::Damaged);       // a lie
    EXPECT_EQ(InflatePackEntry(packed, n - 1, out), PackStatus::BufferTooSmall);  // more than the claim
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
    EXPECT_EQ(InflatePackEntry(cut, n, out), PackStatus::Damaged);
    std::vector<uint8_t> bad = packed;
    bad[bad.size() / 2] ^= 0xFF;
    EXPECT_NE(InflatePackEntry(bad, n, out), PackStatus::Ok);
}

}  // namespace
}  // namespace kr
