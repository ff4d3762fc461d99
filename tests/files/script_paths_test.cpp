// The path rule of the file commands (game folder and save folder only), the registry file's
// lookups and the splitting of program parameters.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/program_launch.h"
#include "files/registry_file.h"
#include "files/script_paths.h"
#include "files_fixture.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using test::GameFolder;

// Names match case-insensitively. gameName is lower-cased with backslashes. The host path keeps
// the case of folders already on disk ("Data/Existing.TXT") and lower-cases the new parts
// ("Data/new/made.txt"). The . and .. parts are resolved while they stay inside the folder.
// Leaving the folder, absolute paths, drive letters and colon suffixes give -1.
TEST(ScriptPaths, MapsInsideTheGameFolderAndRefusesTheRest) {
    GameFolder g;
    g.loose("Data/Existing.TXT", "x");
    struct Case {
        const char* name;
        int result;
        const char* gameName;
        const char* hostTail;  // the host path after the game folder
    } cases[] = {
        {"data/existing.txt", 0, "data\\existing.txt", "Data/Existing.TXT"},
        {"DATA\\NEW\\Made.txt", 0, "data\\new\\made.txt", "Data/new/made.txt"},
        {"./a/../data/./existing.txt", 0, "data\\existing.txt", "Data/Existing.TXT"},
        {"", 0, "", ""},
        {"..", -1, "", ""},
        {"a\\..\\..\\x", -1, "", ""},
        {"\\etc\\passwd", -1, "", ""},
        {"/etc/passwd", -1, "", ""},
        {"c:\\x.txt", -1, "", ""},
        {"data\\x.txt:stream", -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset keeps a refused case's stop number from carrying over into the next case.
        g.reset();
        ScriptPath path;
        ASSERT_EQ(MapScriptPath(g.e(), c.name, path), c.result);
        if (c.result != 0) {
            // Every refusal in this table stops with the same number.
            EXPECT_EQ(g.stopNumber(), 104010);
            continue;
        }
        EXPECT_EQ(path.gameName, c.gameName);
        EXPECT_FALSE(path.inSaveFolder);
        // An empty tail, as for the empty name, skips the host path check.
        if (*c.hostTail) {
            EXPECT_EQ(path.hostPath, g.e().core.gameFolder + c.hostTail);
        }
    }
}

TEST(ScriptPaths, ASaveFolderOutsideTheGameFolderIsReachedByItsName) {
    GameFolder g;
    test::TempDir saves;
    // saveFolder is the name scripts see, ending in a backslash. saveFolderHost is the folder on
    // disk. A script name that starts with saveFolder is mapped onto saveFolderHost.
    g.e().files.saveFolder = saves.path().string() + "/Slot\\";
    g.e().files.saveFolderHost = (saves / "Slot").string() + "/";
    fs::create_directories(saves / "Slot");
    test::WriteFile(saves / "Slot/memo.txt", "a,b\n");

    ScriptPath path;
    // "Memo.txt" is lower-cased to find memo.txt on disk.
    ASSERT_EQ(MapScriptPath(g.e(), g.e().files.saveFolder + "Memo.txt", path), 0);
    EXPECT_TRUE(path.inSaveFolder);
    EXPECT_EQ(path.hostPath, (saves / "Slot/memo.txt").string());
    ASSERT_EQ(MapScriptPath(g.e(), g.e().files.saveFolder + "..\\..\\x", path), -1);

    std::vector<uint8_t> bytes;
    ASSERT_EQ(LoadScriptFile(g.e(), g.e().files.saveFolder + "memo.txt", bytes), 0);
    EXPECT_EQ(test::Text(bytes), "a,b\n");
    // Elsewhere outside the game folder stays refused.
    g.reset();
    g.e().files.saveFolder = saves.path().string() + "/Slot\\";
    EXPECT_EQ(MapScriptPath(g.e(), saves.path().string() + "/other.txt", path), -1);
}

TEST(RegistryFile, Lookups) {
    // The hive name is matched with its case and the rest of the key without it. A header without
    // a closing bracket ends the section above it, so Name=nowhere is never found under Game.
    const std::string file =
        "; comment\n"
        "[HKEY_CURRENT_USER\\Software\\Maker\\Game]\n"
        "Name = value one \n"
        "\"Quoted Name\"=\" kept \"\n"
        "@=default\n"
        "Twice=first\n"
        "  ; indented comment=not a value\n"
        "[HKEY_CURRENT_USER\\Software\\Maker\\Game\\Sub]\n"
        "Name=sub\n"
        "[HKEY_CURRENT_USER\\Software\\Maker\\Game]\n"
        "Twice=second\n"
        "[broken\n"
        "Name=nowhere\n";
    struct Case {
        const char* key;
        const char* value;
        bool found;
        const char* result;
    } cases[] = {
        {"HKEY_CURRENT_USER\\Software\\Maker\\Game", "Name", true, "value one"},
        {"HKEY_CURRENT_USER\\SOFTWARE\\maker\\game\\", "NAME", true, "value one"},
        {"HKEY_CURRENT_USER/Software/Maker/Game", "quoted name", true, " kept "},
        {"HKEY_CURRENT_USER\\Software\\Maker\\Game", "", true, "default"},
        {"HKEY_CURRENT_USER\\Software\\Maker\\Game", "@", true, "default"},
        {"HKEY_CURRENT_USER\\Software\\Maker\\Game", "Twice", true, "second"},
        {"HKEY_CURRENT_USER\\Software\\Maker\\Game\\Sub", "Name", true, "sub"},
        {"HKEY_CURRENT_USER\\Software\\Maker\\Game\\Sub", "", false, ""},
        {"hkey_current_user\\Software\\Maker\\Game", "Name", false, ""},
        {"HKEY_CURRENT_USER\\Software\\Maker", "Name", false, ""},
        {"HKEY_CURRENT_USER\\Software\\Maker\\Game", "; indented comment", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        // The preset shows that a failed lookup leaves the output untouched.
        std::string value = "untouched";
        EXPECT_EQ(FindRegistryValue(file, c.key, c.value, value), c.found);
        EXPECT_EQ(value, c.found ? c.result : "untouched");
    }
}

TEST(ProgramLaunch, ParametersBecomeAnArgumentVectorWithoutAShell) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  -a  b\tc ", {"-a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"$(rm -rf ~) `id` ; | > *", {"$(rm", "-rf", "~)", "`id`", ";", "|", ">", "*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitParameters(c.text), c.words);
    }
    // The scheme is matched without case. http, https and mailto are accepted, but file is
    // refused, and so is a scheme with nothing after it.
    EXPECT_TRUE(IsUrl("HTTPS://example.org"));
    EXPECT_TRUE(IsUrl("mailto:a@b"));
    EXPECT_FALSE(IsUrl("file:///etc/passwd"));
    EXPECT_FALSE(IsUrl("http:"));
}

}  // namespace
}  // namespace kr
