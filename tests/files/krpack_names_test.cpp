// krpack extract on names that cannot become host file names unchanged: each is refused with
// a message that shows its bytes, never cut short at a zero byte or merged with another.
#include <gtest/gtest.h>

#include "files_fixture.h"

namespace kr::test {
namespace {

namespace fs = std::filesystem;

TEST(KrpackNames, UnwritableNamesAreRefusedNotTruncatedOrMerged) {
    TempDir t;
    using namespace std::string_literals;
    WriteFile(t / "names.kpf", Text(BuildPackImage({
                                   Entry("x\0y.png"s, "zero"),
                                   Entry("a\x81\x20.png", "broken one"),
                                   Entry("b\x81\x20.png", "broken two"),
                                   Entry("\xFF\xFE.png", "not shift-jis"),
                                   Entry("dir\x81\x7F\\f.txt", "bad folder"),
                                   Entry("x", "plain x"),
                                   Entry(Sjis("画像.png"), "japanese"),
                               })));
    RunResult r = RunProgram(KR_KRPACK_EXE, {"extract", (t / "names.kpf").string(), (t / "out").string()});
    EXPECT_EQ(r.exitCode, 1);
    for (const char* shown : {"'x\\x00y.png': the name cannot be a file name (it holds a zero byte)",
                              "'a\\x81 .png': the name cannot be a file name (it is not valid Shift-JIS)",
                              "'b\\x81 .png'", "'\\xff\\xfe.png'", "'dir\\x81\\x7f\\f.txt'"})
        EXPECT_NE(r.err.find(shown), std::string::npos) << shown << "\n" << r.err;
    // Only the writable names are on disk, each with its own bytes.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(t / "out")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"x", "画像.png"}));
    EXPECT_EQ(ReadFile(t / "out/x"), "plain x");
    EXPECT_NE(r.out.find("extracted 2 of 7"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kr::test
