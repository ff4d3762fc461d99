// The host services: files and folders through the POSIX host, and the headless backend's
// virtual clock and date.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(HostFiles, WholeFilesAndRandomAccessReads) {
    TempDir dir;
    auto host = CreateHostServices();
    const std::string path = (dir / "a.bin").string();
    ASSERT_TRUE(host->writeFile(path, Bytes("0123456789")));
    ASSERT_TRUE(host->writeFile(path, Bytes("abcdef")));  // a second write replaces the first
    std::vector<uint8_t> back;
    ASSERT_TRUE(host->readFile(path, back));
    EXPECT_EQ(back, Bytes("abcdef"));

    auto reader = host->openRead(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->size(), 6u);
    char part[3] = {};
    ASSERT_TRUE(reader->readAt(2, part, 3));
    EXPECT_EQ(std::string(part, 3), "cde");
    // Only two of the three bytes exist from offset 4 of six, and a short read reports false.
    EXPECT_FALSE(reader->readAt(4, part, 3)) << "a read past the end is short";

    auto writer = host->openWrite(path);  // empties the file at once
    ASSERT_TRUE(writer);
    // The reader opened earlier sees the emptied file, so size reflects the file now, not when it
    // was opened.
    EXPECT_EQ(reader->size(), 0u);
    ASSERT_TRUE(writer->write("xy", 2));
    ASSERT_TRUE(writer->write("z", 1));
    // Destroying the writer closes the file before its contents are read back.
    writer.reset();
    EXPECT_EQ(test::ReadFile(dir / "a.bin"), "xyz");

    // Files whose size the kernel does not report are read to their end.
    std::vector<uint8_t> meminfo;
    // Files under /proc report a size of zero, so this succeeds only by reading until the end.
    ASSERT_TRUE(host->readFile("/proc/self/status", meminfo));
    EXPECT_NE(std::string(meminfo.begin(), meminfo.end()).find("Name:"), std::string::npos);

    EXPECT_FALSE(host->readFile((dir / "missing").string(), back));
    // The failed read leaves the buffer empty rather than holding the earlier "abcdef".
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(host->openRead((dir / "missing").string()));
    EXPECT_FALSE(host->openRead(dir.path().string())) << "a folder is not a file";
    EXPECT_FALSE(host->openWrite((dir / "no-folder" / "x").string()));
    EXPECT_FALSE(host->writeFile((dir / "no-folder" / "x").string(), Bytes("x")));
}

TEST(HostFiles, FoldersInfoAndPaths) {
    TempDir dir;
    auto host = CreateHostServices();
    const std::string root = dir.path().string();
    // Both missing levels are created by one call.
    ASSERT_TRUE(host->createFolders(JoinPath(root, "sub/deeper")));
    // Taken before the write, so now - written bounds how long the write could have taken.
    const int64_t written = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    ASSERT_TRUE(host->writeFile(JoinPath(root, "sub/file.txt"), Bytes("four")));

    std::vector<FolderEntry> entries;
    ASSERT_TRUE(host->listFolder(JoinPath(root, "sub"), entries));
    // The listing comes in no set order, so it is sorted by name before checking.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "deeper");
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_EQ(entries[1].name, "file.txt");
    EXPECT_FALSE(entries[1].isFolder);
    EXPECT_FALSE(host->listFolder(JoinPath(root, "none"), entries));

    PathInfo info;
    ASSERT_TRUE(host->pathInfo(JoinPath(root, "sub/file.txt"), info));
    EXPECT_FALSE(info.isFolder);
    EXPECT_EQ(info.size, 4u);
    // The stamp counts from 1970: the file was written a moment ago (file systems keep coarse
    // stamps, so a second either side is allowed).
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The stamp may be off by up to one second plus the time between the two clock readings.
    EXPECT_LT(std::abs(now - info.modifiedNs), 1'000'000'000 + (now - written)) << info.modifiedNs;
    EXPECT_TRUE(host->isFolder(JoinPath(root, "sub/deeper")));
    EXPECT_FALSE(host->isFolder(JoinPath(root, "sub/file.txt")));
    EXPECT_FALSE(host->exists(JoinPath(root, "sub/none")));

    EXPECT_FALSE(host->removePath(JoinPath(root, "sub"))) << "a folder that is not empty stays";
    EXPECT_TRUE(host->removePath(JoinPath(root, "sub/file.txt")));
    EXPECT_FALSE(host->exists(JoinPath(root, "sub/file.txt")));
    EXPECT_FALSE(host->removePath(JoinPath(root, "sub/file.txt")));

    EXPECT_EQ(host->absolutePath("x/y"), JoinPath(host->currentFolder(), "x/y"));
    EXPECT_EQ(host->absolutePath("/a/b"), "/a/b");
    // "new" does not exist, yet the dots before it are resolved; the expected side uses
    // fs::canonical of the temp folder so any link in its path resolves the same way.
    EXPECT_EQ(host->canonicalPath(JoinPath(root, "sub/deeper/../deeper/./new")),
              JoinPath(fs::canonical(dir.path()).string(), "sub/deeper/new"));
}

TEST(HostFiles, PathHelpers) {
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    // A path without a slash has an empty parent, a root file has "/" as parent, and a trailing
    // slash leaves an empty name.
    const Case cases[] = {
        {"a/b.kpf", "a", "b.kpf"}, {"/b", "/", "b"}, {"b", "", "b"}, {"/x/y/", "/x/y", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathParent(c.path), c.parent) << c.path;
        EXPECT_EQ(PathFileName(c.path), c.name) << c.path;
    }
    EXPECT_EQ(JoinPath("a", "b"), "a/b");
    EXPECT_EQ(JoinPath("a/", "b"), "a/b");
    // An empty first part adds no separator.
    EXPECT_EQ(JoinPath("", "b"), "b");
}

// The headless date starts where it is told and moves only with the virtual clock.
TEST(HeadlessClock, DateFollowsTheVirtualClock) {
    // Fields are shown without zero padding, for example 0:0:0.0.
    auto show = [](const LocalTime& t) {
        return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " w" +
               std::to_string(t.dayOfWeek) + " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
               std::to_string(t.second) + "." + std::to_string(t.milliseconds);
    };
    auto standard = CreateHeadlessPlatform();
    // The default start, 2000-01-01, was a Saturday, so days of the week count from Sunday as 0.
    EXPECT_EQ(show(standard->localTime()), "2000-1-1 w6 0:0:0.0");
    standard->idle(5);
    // idle does not move the virtual clock; only sleep does.
    EXPECT_EQ(show(standard->localTime()), "2000-1-1 w6 0:0:0.0") << "an idle wait is not frame time";
    standard->sleep(1500);
    EXPECT_EQ(show(standard->localTime()), "2000-1-1 w6 0:0:1.500");

    LocalTime leapDay{};
    ASSERT_TRUE(ParseDateTime("2024-02-29T23:59:59", leapDay));
    auto given = CreateHeadlessPlatform(leapDay);
    EXPECT_EQ(show(given->localTime()), "2024-2-29 w4 23:59:59.0");
    given->sleep(999);
    EXPECT_EQ(show(given->localTime()), "2024-2-29 w4 23:59:59.999");
    given->sleep(1);
    // 1000 ms after 23:59:59 on a leap day rolls over to March 1, a Friday.
    EXPECT_EQ(show(given->localTime()), "2024-3-1 w5 0:0:0.0");
    // The tick counter wraps at 32 bits; the date keeps counting.
    given->sleep(UINT32_MAX);
    given->sleep(1);
    EXPECT_EQ(given->ticks(), 1000u);
    EXPECT_EQ(show(given->localTime()), "2024-4-19 w5 17:2:47.296");
}

}  // namespace
}  // namespace kr
