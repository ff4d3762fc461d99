// Starting programs without a shell, the desktop's program for a file, and the clipboard of the
// headless backend.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "test_support.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// owner_all replaces the permission bits with read, write and execute for the owner only, so the
// script can be started.
void WriteProgram(const fs::path& path, const std::string& text) {
    test::WriteFile(path, text);
    fs::permissions(path, fs::perms::owner_all);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Only the pointer to name is kept, so name must outlive the object. had_ tells an unset
    // variable from an empty one, so the destructor restores the right state.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { had_ ? (void)setenv(name_, old_.c_str(), 1) : (void)unsetenv(name_); }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The script writes each argument followed by | to out beside itself, so the expected text shows
// that every argument arrived unchanged and whole, including the shell syntax and the trailing
// empty one.
TEST(HostProcesses, ArgumentsReachTheProgramVerbatim) {
    TempDir dir;
    WriteProgram(dir / "echo.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"$(dirname \"$0\")/out\"\n");
    auto host = CreateHostServices();
    auto child = host->startProgram((dir / "echo.sh").string(), {"two words", "$(id)", "`id`;|*", ""});
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(test::WaitFor([&] { return child->finished(); }, 10000));
    EXPECT_EQ(test::ReadFile(dir / "out"), "two words|$(id)|`id`;|*||");

    test::WriteFile(dir / "plain.txt", "not a program");
    // A file without execute permission, a missing path and a folder each yield no child.
    EXPECT_EQ(host->startProgram((dir / "plain.txt").string(), {}), nullptr);
    EXPECT_EQ(host->startProgram((dir / "missing").string(), {}), nullptr);
    EXPECT_EQ(host->startProgram(dir.path().string(), {}), nullptr);
}

// A script named xdg-mime, first on PATH, maps .krdoc files to a type and that type to
// kr-viewer.desktop. The desktop file has an action group's Exec before the entry's own, and the
// expected kr-viewer path shows that only the [Desktop Entry] Exec counts. XDG_DATA_DIRS names a
// missing folder, so only XDG_DATA_HOME is read.
TEST(HostProcesses, AssociatedProgramComesFromTheMimeDatabase) {
    TempDir dir;
    WriteProgram(dir / "bin/xdg-mime",
                 "#!/bin/sh\n"
                 "case \"$2\" in\n"
                 "  filetype) case \"$3\" in *.krdoc) echo 'application/x-kr-test';; *) exit 1;; esac;;\n"
                 "  default) [ \"$3\" = application/x-kr-test ] && echo 'kr-viewer.desktop';;\n"
                 "esac\n");
    WriteProgram(dir / "bin/kr-viewer", "#!/bin/sh\n");
    test::WriteFile(dir / "share/applications/kr-viewer.desktop",
                    "[Desktop Action x]\nExec=wrong\n[Desktop Entry]\nName=Viewer\nExec=kr-viewer --open %f\n");
    test::WriteFile(dir / "a.krdoc", "x");
    test::WriteFile(dir / "a.other", "x");
    ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    ScopedEnv home("XDG_DATA_HOME", (dir / "share").string());
    ScopedEnv dirs("XDG_DATA_DIRS", (dir / "none").string());

    auto host = CreateHostServices();
    EXPECT_EQ(host->associatedProgram((dir / "a.krdoc").string()), (dir / "bin/kr-viewer").string());
    // The script exits with 1 for other extensions, and a missing file gets no program either.
    EXPECT_EQ(host->associatedProgram((dir / "a.other").string()), "");
    EXPECT_EQ(host->associatedProgram((dir / "missing.krdoc").string()), "");
    // A headless run asks no database.
    EXPECT_EQ(CreateHeadlessPlatform()->associatedProgram((dir / "a.krdoc").string()), "");
}

// Before any set, reading fails and leaves the string as it was. An empty set text counts as
// content, and multibyte and tab characters come back unchanged.
TEST(HeadlessClipboard, StartsEmptyAndKeepsWhatIsSet) {
    auto platform = CreateHeadlessPlatform();
    std::string text = "untouched";
    EXPECT_FALSE(platform->clipboardText(text));
    EXPECT_EQ(text, "untouched");
    ASSERT_TRUE(platform->setClipboardText(""));
    ASSERT_TRUE(platform->clipboardText(text));
    EXPECT_EQ(text, "");
    ASSERT_TRUE(platform->setClipboardText("あ\tb"));
    ASSERT_TRUE(platform->clipboardText(text));
    EXPECT_EQ(text, "あ\tb");
}

}  // namespace
}  // namespace kr
