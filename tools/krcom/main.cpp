// krcom: compiles a game's project file and scripts into OUT_DIR/krbin, or lists a compiled
// game folder (--dump).
#include <fstream>
#include <iostream>
#include <set>

#include "krcom.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

// Returns the exit code it is given, so callers can write `return Usage(...)`.
int Usage(std::ostream& out, int code) {
    out << "usage: krcom [-o OUT_DIR] PROJECT.krproj [SCRIPTS...]\n"
           "       krcom --dump GAME_DIR\n"
           "       krcom --list-commands\n"
           "Compiles a game into OUT_DIR/krbin (default OUT_DIR: the current folder). The scripts\n"
           "are those of the project's `scripts` key followed by the ones given here; script n is\n"
           "the n-th of them. --dump prints every compiled file of GAME_DIR/krbin as text.\n"
           "--list-commands prints every command and whether this engine carries it out.\n"
           "Beside krbin, OUT_DIR/krsym.txt names the variables (krengine --dump-vars uses it).\n";
    return code;
}

// The name a script carries in the compiled game: its path relative to the project folder,
// in Shift-JIS with '\' separators.
std::string ListName(const fs::path& script, const fs::path& projectFolder) {
    std::error_code ec;
    fs::path base = projectFolder.empty() ? fs::path(".") : projectFolder;
    fs::path rel = fs::relative(script, base, ec);
    // Keeps only the file name when the path cannot be made relative or lies outside the project
    // folder. For example, "../x/a.kr" is listed as "a.kr".
    if (ec || rel.empty() || *rel.begin() == "..") rel = script.filename();
    std::string name = kr::Utf8ToCp932(rel.generic_string());
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
    // Truncates any existing file. Success is read from the stream state after the write, so both
    // an open failure and a write failure give false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path outDir = ".";
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o") {
            if (i + 1 >= argc) return Usage(std::cerr, 1);
            outDir = argv[++i];
        } else if (a == "--dump") {
            // --dump must be followed by exactly one argument, the last one; it and
            // --list-commands end the run at once.
            if (i + 2 != argc) return Usage(std::cerr, 1);
            return krcom::DumpGame(argv[i + 1], std::cout);
        } else if (a == "--list-commands") {
            krcom::ListCommands(std::cout);
            return 0;
        } else if (a == "--help" || a == "-h") {
            return Usage(std::cout, 0);
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "krcom: unknown option " << a << "\n";
            return Usage(std::cerr, 1);
        } else {
            inputs.emplace_back(a);
        }
    }
    std::vector<fs::path> projects, scripts;
    // Inputs are split by extension. Only one .krproj is allowed, and the other paths are appended
    // after the project's own scripts, which fixes script numbering.
    for (const auto& p : inputs) (p.extension() == ".krproj" ? projects : scripts).push_back(p);
    if (projects.size() != 1) {
        std::cerr << "krcom: give exactly one project file (*.krproj)\n";
        return 1;
    }

    krcom::Diagnostics diag(std::cerr);
    krcom::Project project;
    if (!krcom::ReadProject(projects[0], project, diag)) return 1;

    std::vector<fs::path> all = project.scripts;
    all.insert(all.end(), scripts.begin(), scripts.end());
    std::vector<krcom::SourceFile> sources(all.size());
    std::set<std::string> names;
    bool ok = true;
    for (size_t n = 0; n < all.size(); ++n) {
        std::string listName = ListName(all[n], project.folder);
        std::string display = all[n].string();
        // Duplicates are found by the weakly canonical path, so "a.kr" and "./a.kr" clash. The
        // loop goes on, so every bad script is reported in one run.
        if (!names.insert(kr::Utf8ToCp932(fs::weakly_canonical(all[n]).generic_string())).second) {
            diag.error(display, 1, 1, "this script is given twice");
            ok = false;
            continue;
        }
        if (!krcom::ReadSource(all[n], display, listName, sources[n], diag)) ok = false;
    }
    if (!ok) return 1;

    krcom::CompiledGame game;
    // Copied before compiling, because Compile leaves config untouched.
    game.config = project.config;
    if (!krcom::Compile(sources, game, diag)) return 1;

    std::error_code ec;
    fs::path krbin = outDir / "krbin";
    // A failure here is not checked; it surfaces as the first WriteFile failure below.
    fs::create_directories(krbin, ec);
    for (const auto& [name, bytes] : krcom::BuildGameFiles(game)) {
        if (!WriteFile(krbin / name, bytes)) {
            std::cerr << "krcom: cannot write " << (krbin / name).string() << "\n";
            return 1;
        }
    }
    // The symbol file goes in OUT_DIR itself, beside krbin, not inside it.
    if (!WriteFile(outDir / krcom::kSymbolFileName, krcom::BuildSymbolFile(game))) {
        std::cerr << "krcom: cannot write " << (outDir / krcom::kSymbolFileName).string() << "\n";
        return 1;
    }
    // Programs of scripts that no longer exist would be loaded by nobody; remove them so that
    // the folder holds exactly this game.
    for (const auto& entry : fs::directory_iterator(krbin, ec)) {
        std::string file = entry.path().filename().string();
        // Only names of the form "krt" + five digits + ".kbn" (12 characters) are touched. With 3
        // scripts, krt00003.kbn is removed and krt00002.kbn stays.
        if (file.size() == 12 && file.compare(0, 3, "krt") == 0 && file.compare(8, 4, ".kbn") == 0 &&
            file.find_first_not_of("0123456789", 3) == 8) {
            unsigned long n = std::stoul(file.substr(3, 5));
            if (n >= game.scripts.size()) fs::remove(entry.path(), ec);
        }
    }
    return 0;
}
