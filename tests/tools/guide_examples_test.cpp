// The guide (docs/script-language.md) and the README as a new author reads them: every script
// example compiles without warnings and runs, the README's single-file build works as shown,
// and the guide's table of commands is the one the language definition gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "krcom/compile_game.h"
#include "lang/commands.h"
#include "test_support.h"
#include "vm/command_table.h"

namespace fs = std::filesystem;

namespace kr {
namespace {

using test::ReadFile;
using test::TempDir;

const fs::path kSource = KR_SOURCE_DIR;
const fs::path kGuide = kSource / "docs" / "script-language.md";

struct CodeBlock {
    std::string info;  // the word after the opening fence
    std::string text;
    int line = 0;      // of the opening fence
};

std::vector<CodeBlock> CodeBlocks(const std::string& markdown) {
    std::vector<CodeBlock> blocks;
    std::istringstream in(markdown);
    std::string line;
    int number = 0;
    CodeBlock* open = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            if (open) {
                open = nullptr;
            } else {
                blocks.push_back({line.substr(3), "", number});
                open = &blocks.back();
            }
        } else if (open) {
            open->text += line + "\n";
        }
    }
    return blocks;
}

// The command named on the place line of an error 900050 report, or empty.
std::string UnbuiltCommandOf(const std::string& err) {
    std::smatch m;
    static const std::regex place("error 900050:[^\n]*\n  at [^\n]*, command ([A-Z0-9]+)\n");
    return std::regex_search(err, m, place) ? m[1].str() : std::string();
}

bool MarkedNotYet(const std::string& name) {
    const auto commands = lang::CommandDeclarations();
    for (size_t n = 0; n < commands.size(); ++n)
        if (commands[n].name == name) return !CommandImplemented(static_cast<uint32_t>(n));
    return false;
}

TEST(GuideExamples, EveryScriptCompilesWithoutWarningsAndRuns) {
    const std::vector<CodeBlock> blocks = CodeBlocks(ReadFile(kGuide));
    int scripts = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
        const CodeBlock& b = blocks[k];
        if (b.info != "krs") continue;
        ++scripts;
        SCOPED_TRACE("the example at docs/script-language.md:" + std::to_string(b.line));
        TempDir dir;
        // A project just before the script is its project; fragments start at *SYSTEM_START.
        std::string project = k > 0 && blocks[k - 1].info == "krproj" ? blocks[k - 1].text : std::string();
        std::string script = b.text.find("*SYSTEM_START") == std::string::npos ? "*SYSTEM_START\n" + b.text : b.text;
        auto compiled = test::CompileGame(dir.path(), {{"main.krs", script}}, project);
        ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
        EXPECT_EQ(compiled.err.find("warning"), std::string::npos) << compiled.err;
        // The demo's pictures stand in for the ones the examples name.
        for (const auto& e : fs::directory_iterator(kSource / "examples" / "demo" / "assets"))
            fs::copy_file(e.path(), dir / ("game/" + e.path().filename().string()));
        auto run = test::RunProgram(KR_ENGINE_EXE, {(dir / "game").string(), "--headless", "--frames", "90"},
                                    {"XDG_RUNTIME_DIR=" + dir.path().string()});
        if (run.exitCode == 2) {
            // Only a command the guide's table marks "not yet" may stop it.
            const std::string command = UnbuiltCommandOf(run.err);
            EXPECT_TRUE(!command.empty() && MarkedNotYet(command)) << run.err;
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err.find("error "), std::string::npos) << run.err;
        }
    }
    EXPECT_GE(scripts, 10) << "the guide's script examples are fenced as ```krs";
}

// The Markdown between the guide's markers of the table of commands.
const char* const kBegin = "<!-- commands:begin -->\n";
const char* const kEnd = "<!-- commands:end -->";

TEST(GuideExamples, TheTableOfCommandsIsTheGeneratedOne) {
    auto listed = test::RunProgram(KR_KRCOM_EXE, {"--list-commands"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("| `LAYER` | yes |"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("UNUSED"), std::string::npos) << "placeholders are not commands";
    std::string guide = ReadFile(kGuide);
    size_t begin = guide.find(kBegin), end = guide.find(kEnd);
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end);
    begin += std::string(kBegin).size();
    if (std::getenv("KR_UPDATE_DOCS")) {
        guide.replace(begin, end - begin, listed.out);
        test::WriteFile(kGuide, guide);
        return;
    }
    EXPECT_EQ(guide.substr(begin, end - begin), listed.out)
        << "the guide's table of commands is out of date: refresh it with\n"
           "KR_UPDATE_DOCS=1 build/tests/kr_tests --gtest_filter='GuideExamples.TheTableOfCommandsIsTheGeneratedOne'";
}

// The README's shell examples run from the repository's root; here `build` and `examples` are
// links to the built tree and the sources. The two commands of the README are the CI itself.
TEST(ReadmeExamples, TheSingleFileBuildWorksAsShown) {
    int run = 0;
    for (const CodeBlock& b : CodeBlocks(ReadFile(kSource / "README.md"))) {
        if (b.info != "sh" || b.text.find("scripts/") != std::string::npos) continue;
        ++run;
        SCOPED_TRACE("the example at README.md:" + std::to_string(b.line));
        TempDir dir;
        fs::create_directory_symlink(KR_BINARY_DIR, dir / "build");
        fs::create_directory_symlink(kSource / "examples", dir / "examples");
        auto r = test::RunProgram("/bin/bash", {"-euo", "pipefail", "-c", "cd \"$0\"\n" + b.text, dir.path().string()},
                                  {"XDG_RUNTIME_DIR=" + dir.path().string()}, 120000);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        if (b.text.find("krpack append") != std::string::npos) {
            // The single file shows the demo's frame 60 as the demo folder does.
            ASSERT_TRUE(fs::exists(dir / "shot.png")) << r.err;
            auto folder = test::RunProgram(KR_ENGINE_EXE, {(fs::path(KR_BINARY_DIR) / "demo").string(), "--headless",
                                                           "--frames", "60", "--screenshot", (dir / "demo.png").string()},
                                           {"XDG_RUNTIME_DIR=" + dir.path().string()});
            ASSERT_EQ(folder.exitCode, 0) << folder.err;
            EXPECT_TRUE(ReadFile(dir / "shot.png") == ReadFile(dir / "demo.png"));
        }
    }
    EXPECT_GE(run, 1);
}

}  // namespace
}  // namespace kr
