// The player's settings files and the save folder: the numbers krcfg.dat sets, the save
// folder of each krsfs.dat mode with HOME and the XDG folders pointed at a temporary folder,
// and a run that saves into the folder its mode names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <filesystem>

#include "files/save_folder.h"
#include "krcom/run_game.h"
#include "platform/host.h"

namespace kr {
namespace {

// Builds a settings file as 32 little-endian 4-byte numbers, number n at bytes n*4 to n*4+3, then
// cuts or zero-pads it to `bytes`. Numbers must be below 32. For example, Table({{7, 2}, {10, 1}},
// 32) keeps number 7 at bytes 28..31 but drops number 10 at bytes 40..43.
std::string Table(std::initializer_list<std::pair<int, int32_t>> numbers, size_t bytes = 128) {
    std::string out(128, '\0');
    for (auto [n, v] : numbers)
        for (int i = 0; i < 4; ++i) out[n * 4 + i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    out.resize(bytes);
    return out;
}

// Reads the string's chars as unsigned bytes, with no copy at this step, and passes them to the
// parser.
SettingsTable Parse(const std::string& bytes) {
    return ParseSettingsTable({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// The cases show that an unlisted value falls back to a default: scaling 1 and method 2. Every
// case except "one core" sets number 4 to 1, because a zero number 4 turns singleCore on. "short
// file" shows the rule: the 32-byte cut loses numbers 4 and 10, so they read as 0, and singleCore
// becomes true.
TEST(Settings, EngineSettingsTakeOnlyListedValues) {
    struct Case {
        const char* what;
        std::string file;
        uint8_t scaling, method;
        bool methodSet, singleCore;
        uint8_t scriptSwitch;
    } cases[] = {
        {"method 0 is bilinear", Table({{8, 0}, {4, 1}}), 1, 2, true, false, 0},
        {"method 3 is nearest", Table({{8, 3}, {4, 1}}), 1, 3, true, false, 0},
        {"method 9 is ignored", Table({{8, 9}, {4, 1}}), 1, 2, false, false, 0},
        {"scaling 3 is centred", Table({{7, 3}, {4, 1}}), 0, 2, true, false, 0},
        {"scaling 2 stretches", Table({{7, 2}, {4, 1}}), 3, 2, true, false, 0},
        {"scaling -1 is ignored", Table({{7, -1}, {4, 1}}), 1, 2, true, false, 0},
        {"one core", Table({{4, 0}}), 1, 2, true, true, 0},
        {"script switch", Table({{10, 1}, {4, 7}}), 1, 2, true, false, 1},
        {"short file reads zeros", Table({{7, 2}, {10, 1}}, 32), 3, 2, true, true, 0},
    };
    // `what` is streamed into each failure message so a failure names its case.
    for (const Case& c : cases) {
        const EngineSettings s = ApplySettingsTable(Parse(c.file));
        EXPECT_EQ(s.fullScreenScaling, c.scaling) << c.what;
        EXPECT_EQ(s.drawingMethod, c.method) << c.what;
        EXPECT_EQ(s.singleCore, c.singleCore) << c.what;
        EXPECT_EQ(s.scriptSwitch, c.scriptSwitch) << c.what;
    }
    // Number 21 selects the save folder mode. 3 is kept and 7 falls back to 0. An 84-byte file
    // ends exactly where number 21 starts (21*4 = 84), so it also gives 0.
    EXPECT_EQ(SaveFolderMode(Parse(Table({{21, 3}}))), 3);
    EXPECT_EQ(SaveFolderMode(Parse(Table({{21, 7}}))), 0);
    EXPECT_EQ(SaveFolderMode(Parse(Table({{21, 2}}, 84))), 0);  // number 21 not in the file
}

// The processor switches (numbers 2 and 3) keep the plain pixel routines only when both refuse
// the faster ones.
TEST(Settings, ProcessorSwitchesChooseThePixelRoutines) {
    // `plain` is true only when numbers 2 and 3 are both 0. A missing file counts as allowing the
    // faster routines.
    struct Case {
        std::string krcfg;
        bool plain;
    } cases[] = {
        {Table({{2, 0}, {3, 0}, {4, 1}}), true},
        {Table({{2, 0}, {3, 1}, {4, 1}}), false},
        {Table({{2, 1}, {3, 0}, {4, 1}}), false},
        {Table({{2, 0}, {3, 7}, {4, 1}}), false},  // 7 is no listed value: number 3 keeps allowing
        {"", false},                               // no krcfg.dat
    };
    for (const Case& c : cases) {
        // Each case runs in its own temporary folder, and the trace file is written there through
        // --trace.
        test::TempDir dir;
        test::GameOptions options;
        if (!c.krcfg.empty()) options.files["krcfg.dat"] = c.krcfg;
        options.frames = 1;
        options.args = {"--trace", (dir / "trace.txt").string()};
        // A script that ends at once. One frame is enough for the engine to log which pixel
        // routines it chose.
        auto run = test::RunGameIn(dir, {{"main.krs", "*SYSTEM_START\nEND\n"}}, options);
        ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
        const std::string trace = test::ReadFile(dir / "trace.txt");
        EXPECT_EQ(trace.find("pixel routines: scalar") != std::string::npos, c.plain) << c.krcfg.size() << trace;
        // Some choice must always be logged, so a missing trace line fails instead of quietly
        // passing the non-plain cases.
        EXPECT_NE(trace.find("pixel routines: "), std::string::npos);
    }
}

// Points HOME and the XDG variables at a temporary folder for one test.
class HomeInTempFolder {
public:
    // Stores each variable's old value, or nullopt when it was unset, and then unsets it. Only
    // then is HOME pointed at <temp>/home. That folder is not created here.
    HomeInTempFolder() {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
        setenv("HOME", home().c_str(), 1);
    }
    // Sets back each value that existed before and unsets the rest, so later tests see the
    // caller's environment again.
    ~HomeInTempFolder() {
        for (auto& [name, value] : saved_)
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
    }
    std::string home() const { return (dir_ / "home").string(); }

private:
    // These string literals have static storage, so saved_ can keep the pointers until the
    // destructor runs.
    static constexpr const char* kNames[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"};
    test::TempDir dir_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// With every XDG variable unset, app data falls back to HOME/.local/share and documents to
// HOME/Documents.
TEST(Settings, SaveFolderOfEachMode) {
    HomeInTempFolder env;
    auto host = CreateHostServices();
    const std::string home = env.home();
    EXPECT_EQ(host->appDataFolder(), home + "/.local/share");
    EXPECT_EQ(host->documentsFolder(), home + "/Documents");
    // The same host object returns the new folder after this write, so user-dirs.dirs is read when
    // documentsFolder is called. $HOME inside the file is replaced by the home folder.
    test::WriteFile(home + "/.config/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                    "XDG_DOCUMENTS_DIR=\"$HOME/文書\"\n");
    EXPECT_EQ(host->documentsFolder(), home + "/文書");
    // XDG_DATA_HOME, once set, takes priority over the HOME fallback.
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(host->appDataFolder(), "/data/home");

    // Mode 0 uses the game folder, 1 the app data folder, 2 the documents folder and 3
    // documents/My Games. Each mode except 0 adds the same maker and game subfolders.
    const std::string docs = host->documentsFolder();
    EXPECT_EQ(ComposeSaveFolder(0, "/g/", "/a", docs), "/g/save/");
    EXPECT_EQ(ComposeSaveFolder(1, "/g/", "/a", docs), "/a/MORIVEN_SaveData/quorvela_hd/save/");
    EXPECT_EQ(ComposeSaveFolder(2, "/g/", "/a", docs), docs + "/MORIVEN_SaveData/quorvela_hd/save/");
    EXPECT_EQ(ComposeSaveFolder(3, "/g/", "/a", docs), docs + "/My Games/MORIVEN_SaveData/quorvela_hd/save/");
    // Mode 0 gives a path relative to the game folder. Other modes give the full host path with
    // each / turned into \.
    EXPECT_EQ(SaveFolderScriptText(0, "/g/save/"), "save\\");
    EXPECT_EQ(SaveFolderScriptText(1, "/a/b/save/"), "\\a\\b\\save\\");
}

TEST(Settings, RunSavesIntoTheFolderOfItsMode) {
    test::TempDir home;
    for (int mode : {1, 3}) {
        // Number 21 of krsfs.dat selects the mode under test.
        const std::string krsfs = Table({{21, mode}});
        test::TempDir dir;
        auto compiled = test::CompileGame(dir.path(), {{"main.krs", R"(
INT mode = 0, i = 5, user = 0
STR folder = ""
*SYSTEM_START
mode = SAVEMODE
user = USERSWITCH
folder = SAVEFOLDER
SAVEDATA NO=1 VAR=i FILE="m"
END
)"}});
        ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
        test::WriteFile(dir / "game/krsfs.dat", krsfs);
        // Number 10 is what the script reads back as USERSWITCH (variable 1002 below).
        test::WriteFile(dir / "game/krcfg.dat", Table({{10, 1}, {4, 1}}));
        const auto vars = dir / "vars.json";
        // XDG_DATA_HOME and XDG_CONFIG_HOME are set empty so the caller's own folders cannot leak
        // in. The expected paths below rely on the HOME fallbacks.
        auto run = test::RunProgram(KR_ENGINE_EXE,
                                    {(dir / "game").string(), "--headless", "--frames", "3", "--dump-vars", vars.string()},
                                    // HOME at the temporary folder, no XDG folders of the caller
                                    {"XDG_RUNTIME_DIR=" + dir.path().string(), "HOME=" + home.path().string(),
                                     "XDG_DATA_HOME=", "XDG_CONFIG_HOME="});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string dump = test::ReadFile(vars);
        // Numbers 1000 to 1003 follow the script's declaration order: mode, i, user, folder.
        EXPECT_EQ(test::VarValues(dump, 1000), std::to_string(mode));
        EXPECT_EQ(test::VarValues(dump, 1002), "1");  // krcfg.dat number 10
        // In the dump each backslash is doubled and the text ends with a quote, so this matches
        // the end of the folder string.
        EXPECT_NE(test::VarValues(dump, 1003).find("\\\\MORIVEN_SaveData\\\\quorvela_hd\\\\save\\\\\""),
                  std::string::npos)
            << test::VarValues(dump, 1003);
        const auto expected = mode == 1 ? home / ".local/share/MORIVEN_SaveData/quorvela_hd/save/m.sd"
                                        : home / "Documents/My Games/MORIVEN_SaveData/quorvela_hd/save/m.sd";
        EXPECT_TRUE(std::filesystem::exists(expected)) << expected;
        // game/save is mode 0's folder, so it must not be created by either mode.
        EXPECT_FALSE(std::filesystem::exists(dir / "game/save"));
    }
}

}  // namespace
}  // namespace kr
