// The shape of the source tree: which folders may include which. The foundation depends on
// nothing, the platform only on the foundation, the language definition only on the
// foundation; the composition root is the only folder above every subsystem.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace kr {
namespace {

namespace fs = std::filesystem;

// Project folders each src/ folder may include besides its own.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"core", {}},
    {"platform", {"core"}},
    {"lang", {"core"}},
};

// "file:line: include" for every project include of `folder` outside what it may use.
std::vector<std::string> Offenders(const std::string& folder, const std::set<std::string>& allowed) {
    static const std::regex include(R"(^\s*#\s*include\s+"([a-z_]+)/)");
    std::vector<std::string> out;
    fs::path root = fs::path(KR_SOURCE_DIR) / "src" / folder;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string target = m[1];
            if (target == folder || allowed.count(target)) continue;
            out.push_back(fs::relative(entry.path(), KR_SOURCE_DIR).string() + ":" + std::to_string(n) + ": " + line);
        }
    }
    return out;
}

TEST(SourceRules, LowerFoldersIncludeNothingAboveThem) {
    for (const auto& [folder, allowed] : kAllowed) {
        std::string all;
        for (const auto& o : Offenders(folder, allowed)) all += o + "\n";
        EXPECT_TRUE(all.empty()) << "src/" << folder << " includes what lies above it:\n" << all;
    }
}

// The check itself finds an offending include (a folder that uses another one).
TEST(SourceRules, TheLayerCheckSeesIncludes) {
    EXPECT_FALSE(Offenders("engine", {}).empty());
}

}  // namespace
}  // namespace kr
