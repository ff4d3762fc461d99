// The engine's loaders of the compiled script files, on folders compiled by krcom and on
// damaged copies of them.
#include <gtest/gtest.h>

#include <functional>

#include "core/byte_reader.h"
#include "core/checksum.h"
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "krcom/compile_game.h"
#include "platform/platform.h"
#include "test_support.h"
#include "vm/command_table.h"
#include "vm/load_eval.h"
#include "vm/script_format.h"
#include "vm/script_loader.h"

namespace fs = std::filesystem;

namespace kr {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// main.krs, the first script listed, has SYSTEM_START at its instruction 0. It jumps into
// other.krs, calls SUB with one argument, and jumps once through a variable and once through a
// joined text. The STR line only declares variable 1000, so the test counts seven instructions,
// ending with an END the source does not write.
const char* kMainScript =
    "*SYSTEM_START\n"
    "WAIT 1\n"
    "STR where = \"SUB\"\n"
    "GOTO *OTHER\n"
    "*HERE\n"
    "GOSUB *SUB(1)\n"
    "GOTO where\n"
    "GOTO \"HE\" + \"RE\"\n"
    "*SUB\n"
    "RETURN\n";
// other.krs holds the label OTHER. Its LOCAL INT is variable 1001, and the loaded image begins
// with the IF; the damage cases change the else target of that IF.
const char* kOtherScript =
    "*OTHER\n"
    "LOCAL INT mine = 4\n"
    "IF mine == 4\n"
    "  WAIT 2\n"
    "ENDIF\n";

// Each game gets its own temporary folder, and krcom writes the compiled files under game/krbin.
struct Game {
    TempDir dir;
    fs::path krbin() const { return dir / "game" / "krbin"; }
};

// An ASSERT inside a void helper returns only from the helper, so a failed compile marks the test
// failed but the caller still goes on.
void CompileTestGame(Game& game) {
    auto r = test::CompileGame(game.dir.path(), {{"main.krs", kMainScript}, {"other.krs", kOtherScript}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// platform is declared before engine so it exists when engine binds to it. The mask key is built
// before any loader reads a masked program. The object trees are built so that VmBootstrap finds
// the task SYSTEM.
struct EngineFixture {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    explicit EngineFixture(const fs::path& gameDir) {
        engine.core.gameFolder = gameDir.string() + "/";
        BuildScriptMaskKey(engine);
        EXPECT_EQ(BuildObjectTrees(engine), 0);  // start-up places the task SYSTEM in the task tree
    }
};

TEST(ScriptLoader, LoadsACompiledFolder) {
    Game game;
    CompileTestGame(game);
    EngineFixture f(game.dir / "game");
    Engine& engine = f.engine;
    ASSERT_EQ(VmBootstrap(engine), 0);
    VmState& vm = engine.vm;

    // krcom's krc.kbn declares 104 commands, numbered from 0, with IF at number 30.
    ASSERT_EQ(vm.declarations.commands.size(), 104u);
    EXPECT_EQ(vm.declarations.commands[30].name, "IF");
    // These declared numbers have no handler of their own, and numbers past the declarations (104,
    // 200) fall back to DefaultHandler too.
    for (uint32_t c : {24u, 25u, 26u, 27u, 45u, 68u, 96u, 97u, 98u, 100u, 101u, 102u, 103u})
        EXPECT_EQ(CommandHandlerFor(engine, c), &DefaultHandler) << c;
    EXPECT_NE(CommandHandlerFor(engine, 30), &DefaultHandler);
    EXPECT_EQ(CommandHandlerFor(engine, 104), &DefaultHandler);
    EXPECT_EQ(CommandHandlerFor(engine, 200), &DefaultHandler);

    // vm.scripts has one slot per listed script, and each slot stays empty until that script is
    // entered.
    ASSERT_EQ(vm.scriptList.names.size(), 2u);
    EXPECT_EQ(vm.scriptList.names[0], "main.krs");
    EXPECT_EQ(vm.scriptList.names[1], "other.krs");
    EXPECT_EQ(vm.scripts.size(), 2u);
    EXPECT_EQ(vm.variableCount, 1002u);  // where (1000) and mine (1001)
    EXPECT_FALSE(vm.variableDeclarations.empty());

    // FindLabel gives the label's index or -1, and a prefix of a name ("SYSTEM_STAR") does not
    // match.
    const int start = FindLabel(engine, "SYSTEM_START"), other = FindLabel(engine, "OTHER"),
              here = FindLabel(engine, "HERE"), sub = FindLabel(engine, "SUB");
    ASSERT_GE(start, 0);
    ASSERT_GE(other, 0);
    EXPECT_EQ(vm.labels.labels[start].scriptNumber, 0);
    EXPECT_EQ(vm.labels.labels[start].instructionIndex, 0u);
    EXPECT_EQ(vm.labels.labels[other].scriptNumber, 1);
    EXPECT_EQ(FindLabel(engine, "NOWHERE"), -1);
    EXPECT_EQ(FindLabel(engine, "SYSTEM_STAR"), -1);

    // Entering a script twice loads it once.
    ASSERT_EQ(EnsureScriptLoaded(engine, 0), 1);
    // The pointer is kept so the second call can be shown to reuse the loaded script instead of
    // replacing it; script 1 has not been entered and stays empty.
    const LoadedScript* first = vm.scripts[0].get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(EnsureScriptLoaded(engine, 0), 1);
    EXPECT_EQ(vm.scripts[0].get(), first);
    EXPECT_EQ(vm.scripts[1], nullptr);

    const ProgramImage& image = first->image;
    // WAIT, GOTO *OTHER, GOSUB, GOTO where, GOTO "HE"+"RE", RETURN, END
    ASSERT_EQ(image.instructionCount, 7u);
    // Each program table has instructionCount + 1 entries, here 7 + 1 = 8, the last being the
    // guard checked below.
    ASSERT_EQ(first->programs[0].size(), 8u);
    // programs[0] pauses at every instruction, while programs[1] holds the handler of each
    // instruction's command.
    for (uint32_t k = 0; k < 7; ++k) {
        EXPECT_EQ(first->programs[0][k], &PauseWaitHandler);
        EXPECT_EQ(first->programs[1][k], CommandHandlerFor(engine, image.commands[k]));
    }
    EXPECT_NE(first->programs[1][7], &DefaultHandler);  // the guard after the last instruction
    // image.firstArg maps an instruction to the index of its first argument record in image.args.
    auto record = [&](uint32_t k) -> const ArgumentRecord& { return image.args[image.firstArg[k]]; };
    // Constant labels are resolved at load: texts and joined texts alike.
    EXPECT_EQ(ResolvedJumpLabel(record(1)), other);
    EXPECT_EQ(ResolvedCallLabel(record(2)), sub > 0 ? sub : 0);
    // The joined "HE" + "RE" resolves at load to the label HERE, just like a plain text.
    EXPECT_EQ(ResolvedJumpLabel(record(4)), here);
    // A label held in a variable stays for the jump to resolve when it runs.
    EXPECT_EQ(ResolvedJumpLabel(record(3)), -1);
    // The unresolved record keeps a length below kResolvedLabelBase.
    EXPECT_LT(record(3).length, kResolvedLabelBase);
    EXPECT_FALSE(vm.loadMode);

    // other.krs is loaded only on demand, and its first instruction is the IF, since the LOCAL
    // declaration yields none.
    ASSERT_EQ(EnsureScriptLoaded(engine, 1), 1);
    EXPECT_EQ(vm.scripts[1]->image.commands[0], lang::kCmdIf);
    EXPECT_FALSE(engine.errors.stopReported);
}

// Reads, changes and writes back one file of the compiled folder.
void Patch(const fs::path& file, const std::function<void(std::string&)>& change) {
    std::string bytes = ReadFile(file);
    change(bytes);
    WriteFile(file, bytes);
}
// Writes v little-endian over four existing bytes, so at + 4 must not exceed s.size(); 0x7FFFFFFF
// becomes FF FF FF 7F.
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
// Changes the unmasked sections of a program file.
void PatchProgram(const fs::path& file, const std::function<void(std::string& sections, uint32_t count)>& change) {
    // A program file has a 32-byte header with the instruction count at offset 8 and four section
    // sizes after it. Each section is masked on its own. MaskSection is applied once to unmask and
    // once more after the change, so the round trip relies on it being its own inverse.
    Patch(file, [&](std::string& bytes) {
        ScriptMaskKey key = BuildScriptMaskKeyValue();
        std::span<uint8_t> body(reinterpret_cast<uint8_t*>(bytes.data()) + 32, bytes.size() - 32);
        ByteReader r({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        r.seek(8);
        uint32_t count = r.u32();
        uint32_t sizes[4] = {r.u32(), r.u32(), r.u32(), r.u32()};
        size_t at = 0;
        for (uint32_t s : sizes) {
            MaskSection(body.subspan(at, s), key);
            at += s;
        }
        std::string sections(reinterpret_cast<char*>(body.data()), body.size());
        // The cases treat 4 * count as the start of the section after the per-instruction words,
        // so the count is handed to them.
        change(sections, count);
        std::copy(sections.begin(), sections.end(), bytes.begin() + 32);
        // The span is taken again from bytes so the second masking covers the changed sections.
        body = std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()) + 32, bytes.size() - 32);
        at = 0;
        for (uint32_t s : sizes) {
            MaskSection(body.subspan(at, s), key);
            at += s;
        }
    });
}

// Every case damages a fresh compiled copy and checks the number of the first stop error.
TEST(ScriptLoader, DamagedFilesReportNumberedErrors) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& krbin)> damage;
        int expected;
        bool atScriptLoad = false;  // the fault shows when script `script` is entered
        uint32_t script = 0;
    };
    // krl.kbn has an 8-byte header, a 4-byte count and 256 four-byte start indices, so the first
    // label record begins at 8 + 4 + 1024 = 1036.
    const size_t firstDecl = 10;  // krv.kbn: the first declaration
    const size_t firstLabel = 1036;
    const Case cases[] = {
        {"krc.kbn truncated", [](const fs::path& d) { Patch(d / "krc.kbn", [](std::string& s) { s.resize(40); }); }, 901050},
        {"krc.kbn count too large",
         [](const fs::path& d) { Patch(d / "krc.kbn", [](std::string& s) { Put32(s, 8, 0x7FFFFFFF); }); }, 901050},
        {"krt.kbn other version", [](const fs::path& d) { Patch(d / "krt.kbn", [](std::string& s) { Put32(s, 4, 473); }); },
         105000},
        {"krt.kbn too many variables",
         [](const fs::path& d) { Patch(d / "krt.kbn", [](std::string& s) { Put32(s, 8, 70000); }); }, 901050},
        {"krt_list.kbn script number outside the list",
         [](const fs::path& d) { Patch(d / "krt_list.kbn", [](std::string& s) { Put32(s, 12, 2); }); }, 901030},
        {"krt_list.kbn count too large",
         [](const fs::path& d) { Patch(d / "krt_list.kbn", [](std::string& s) { Put32(s, 8, 1000); }); }, 901050},
        {"krv.kbn variable beyond the table",
         [&](const fs::path& d) {
             // Two bytes of the first declaration's variable number are set to 0xFF, so it points
             // past the variable table and reports 900070.
             Patch(d / "krv.kbn", [&](std::string& s) { s[firstDecl + 3] = s[firstDecl + 4] = '\xFF'; });
         },
         900070},
        {"krv.kbn nine dimensions",
         [&](const fs::path& d) { Patch(d / "krv.kbn", [&](std::string& s) { s[firstDecl + 6] = 9; }); }, 901050},
        {"krv.kbn truncated", [](const fs::path& d) { Patch(d / "krv.kbn", [](std::string& s) { s.resize(s.size() - 3); }); },
         901050},
        {"krl.kbn count too large",
         [](const fs::path& d) { Patch(d / "krl.kbn", [](std::string& s) { Put32(s, 8, 100000); }); }, 901050},
        {"krl.kbn label in a script that is not listed",
         [&](const fs::path& d) {
             Patch(d / "krl.kbn", [&](std::string& s) {
                 // A label record is a length byte, the name, a 4-byte CRC and a 4-byte
                 // instruction index. Past those comes the script byte, set to 9, while only
                 // scripts 0 and 1 are listed.
                 size_t at = firstLabel + 1 + static_cast<uint8_t>(s[firstLabel]) + 8;
                 s[at] = 9;
             });
         },
         901050},
        {"krl.kbn missing", [](const fs::path& d) { fs::remove(d / "krl.kbn"); }, 104060},
        {"label beyond the program",
         [&](const fs::path& d) {
             Patch(d / "krl.kbn", [&](std::string& s) {
                 for (size_t at = firstLabel; at < s.size();) {  // every label of the file
                     size_t len = static_cast<uint8_t>(s[at]);
                     // The u32 after the CRC is the label's instruction index. 5000 lies past the
                     // program, so the fault shows only when the script is loaded. Each record
                     // takes 1 + len + 12 = len + 13 bytes.
                     Put32(s, at + 1 + len + 4, 5000);
                     at += len + 13;
                 }
             });
         },
         901050, true},
        {"program truncated", [](const fs::path& d) { Patch(d / "krt00000.kbn", [](std::string& s) { s.resize(60); }); },
         901050, true},
        {"program with command number 200",
         [](const fs::path& d) { PatchProgram(d / "krt00000.kbn", [](std::string& s, uint32_t) { s[0] = '\xC8'; }); },
         901050, true},
        {"program with an undeclared argument id",  // WAIT has two arguments
         [](const fs::path& d) {
             PatchProgram(d / "krt00000.kbn", [](std::string& s, uint32_t count) { s[4 * count] = 50; });
         },
         901050, true},
        {"program with an expression beyond its section",
         [](const fs::path& d) {
             // A field of the first argument record is pointed 100000 bytes out, past the end of
             // its section.
             PatchProgram(d / "krt00000.kbn", [](std::string& s, uint32_t count) { Put32(s, 4 * count + 4, 100000); });
         },
         901050, true},
        {"program with more argument records than its section holds",
         [](const fs::path& d) {
             PatchProgram(d / "krt00000.kbn", [](std::string& s, uint32_t) { s[1] = 100; });
         },
         901050, true},
        {"program with a jump target beyond its end",  // IF of other.krs, its else target
         [](const fs::path& d) {
             PatchProgram(d / "krt00001.kbn", [](std::string& s, uint32_t count) { Put32(s, 4 * count + 16, 5000); });
         },
         901050, true, 1},
        {"program missing", [](const fs::path& d) { fs::remove(d / "krt00000.kbn"); }, 104060, true},
    };
    // The damage writes into the folder, so each case compiles its own game.
    for (const Case& c : cases) {
        Game game;
        CompileTestGame(game);
        c.damage(game.krbin());
        EngineFixture f(game.dir / "game");
        Engine& engine = f.engine;
        if (c.atScriptLoad && c.script == 0) {
            // The task SYSTEM enters script 0 at start-up, so its damage stops the start.
            EXPECT_NE(VmBootstrap(engine), 0) << c.what;
        } else if (c.atScriptLoad) {
            // Only script 0 is entered at start-up, so the bootstrap succeeds. The failed load
            // returns 0 and leaves the slot empty.
            ASSERT_EQ(VmBootstrap(engine), 0) << c.what;
            EXPECT_EQ(EnsureScriptLoaded(engine, c.script), 0) << c.what;
            EXPECT_EQ(engine.vm.scripts[c.script], nullptr) << c.what;
        } else {
            EXPECT_NE(VmBootstrap(engine), 0) << c.what;
        }
        // Every path, whether it fails at bootstrap or at script load, must record a stop with the
        // expected number.
        EXPECT_TRUE(engine.errors.stopReported) << c.what;
        EXPECT_EQ(engine.errors.firstStopNumber, c.expected) << c.what;
    }
}

// --- hand-built label tables ---------------------------------------------------------------

std::string LabelFile(const std::vector<std::pair<std::string, uint32_t>>& labels, std::array<uint32_t, 256> start) {
    // The layout matches krl.kbn as described above: an 8-byte header left zero, the count, 256
    // start indices, then the records. Each record's zero u32 is its instruction index, and its
    // four trailing zero bytes are script 0 and the depths. A name over 255 bytes would wrap its
    // length byte.
    std::string s(8, '\0');
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    put32(static_cast<uint32_t>(labels.size()));
    for (uint32_t v : start) put32(v);
    for (const auto& [name, crc] : labels) {
        s.push_back(static_cast<char>(name.size()));
        s += name;
        put32(crc);
        put32(0);
        s.append(4, '\0');  // script 0, depths 0
    }
    return s;
}

TEST(FindLabel, UsesTheStartIndexOfTheCrcTopByte) {
    // Three labels sorted by CRC; each top byte is looked up from its start index.
    std::vector<std::pair<std::string, uint32_t>> labels;
    // The records are sorted by CRC because the lookup scans forward from the start index of the
    // CRC's top byte.
    for (const char* name : {"A", "B", "SYSTEM_START"}) labels.emplace_back(name, Crc32(std::string_view(name)));
    std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::array<uint32_t, 256> start{};
    // start[top] is the first label whose top byte is at least top. If the top bytes were 0x12,
    // 0x80 and 0xC3, then tops 0 to 0x12 give 0, 0x13 to 0x80 give 1, 0x81 to 0xC3 give 2, and
    // 0xC4 upward give 3.
    for (uint32_t top = 0; top < 256; ++top) {
        uint32_t k = 0;
        while (k < labels.size() && (labels[k].second >> 24) < top) ++k;
        start[top] = k;
    }
    std::string file = LabelFile(labels, start);
    std::vector<uint8_t> bytes(file.begin(), file.end());
    LabelTable table;
    // The 1 is the number of scripts, and a result that tests false means the parse succeeded.
    ASSERT_FALSE(ParseLabels(bytes, 1, table));
    for (size_t k = 0; k < labels.size(); ++k) EXPECT_EQ(FindLabelIn(table, labels[k].first), static_cast<int>(k));
    EXPECT_EQ(FindLabelIn(table, "C"), -1);

    // A start index that points before the label still finds it (the scan goes on); one that
    // points past it, or past the end, does not.
    const std::string& last = labels.back().first;
    uint32_t top = labels.back().second >> 24;
    // Top byte 0 is skipped because its start index is forced to 0, which the next section shows.
    if (top != 0) {
        start[top] = 0;
        file = LabelFile(labels, start);
        bytes.assign(file.begin(), file.end());
        ASSERT_FALSE(ParseLabels(bytes, 1, table));
        EXPECT_EQ(FindLabelIn(table, last), 2);
        // Index 3 is past all three labels, so the scan starts at the end and finds nothing.
        start[top] = 3;
        file = LabelFile(labels, start);
        bytes.assign(file.begin(), file.end());
        ASSERT_FALSE(ParseLabels(bytes, 1, table));
        EXPECT_EQ(FindLabelIn(table, last), -1);
    }

    // The start index of top byte 0 is always 0.
    start.fill(7);
    file = LabelFile(labels, start);
    bytes.assign(file.begin(), file.end());
    ASSERT_FALSE(ParseLabels(bytes, 1, table));
    EXPECT_EQ(table.startIndex[0], 0u);
    EXPECT_EQ(table.startIndex[1], 7u);

    // A CRC that does not match its name is a damaged file.
    labels[0].second ^= 1;
    file = LabelFile(labels, {});
    bytes.assign(file.begin(), file.end());
    EXPECT_EQ(ParseLabels(bytes, 1, table).number, kDamagedCompiledFile);
}

TEST(FindLabel, EmptyLabelFileFindsNothing) {
    std::string file = LabelFile({}, {});
    std::vector<uint8_t> bytes(file.begin(), file.end());
    LabelTable table;
    // With no labels and no scripts, every lookup misses, including the empty name.
    ASSERT_FALSE(ParseLabels(bytes, 0, table));
    EXPECT_EQ(FindLabelIn(table, "SYSTEM_START"), -1);
    EXPECT_EQ(FindLabelIn(table, ""), -1);
}

TEST(LoadTimeText, EvaluatesOnlyConstantTexts) {
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    // Each token is a kind byte, a 2-byte little-endian length and that many bytes. "\"A\\nB\"" is
    // 6 bytes, so the whole expression is 1 + 2 + 6 = 9 bytes, and the \n escape becomes a
    // newline.
    auto run = [&](std::string bytes, std::string& out) {
        std::vector<uint8_t> expr(bytes.begin(), bytes.end());
        return EvaluateLoadTimeText(engine, expr, out);
    };
    std::string out;
    EXPECT_TRUE(run(std::string("M\x06\0\"A\\nB\"", 9), out));
    EXPECT_EQ(out, "A\nB");
    // Two 3-byte text tokens delimited by | and a '+' token of length 0 give 6 + 6 + 3 = 15 bytes,
    // joined into "XY".
    EXPECT_TRUE(run(std::string("M\x03\0|X|M\x03\0|Y|+\0\0", 15), out));
    EXPECT_EQ(out, "XY");
    // A backslash does not protect the delimiter.
    EXPECT_TRUE(run(std::string("M\x05\0\"a\\\"b", 8), out));
    EXPECT_EQ(out, "a");
    // loadError is cleared first so the check after the call sees only that call's effect.
    engine.vm.loadError = false;
    EXPECT_FALSE(run(std::string("H\x03\0\0\xE8\x03", 6), out));
    EXPECT_TRUE(engine.vm.loadError);
    EXPECT_FALSE(run(std::string("B\x01\0\x05", 4), out));      // a number is not a label
    // The token claims 9 bytes but only 4 follow.
    EXPECT_FALSE(run(std::string("M\x09\0\"AB\"", 7), out));    // truncated token
    EXPECT_FALSE(run(std::string("M\x03\0|X|+\0\0", 9), out));  // '+' without two texts
}

}  // namespace
}  // namespace kr
