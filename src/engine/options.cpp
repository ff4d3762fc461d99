/*
 * Turns the krengine command line into EngineOptions and checks, before a run starts, that the
 * files and folder the options name can be written or read. ParseCommandLine walks argv once and
 * sorts each word into the game folder, the game's own arguments or an option. It returns the
 * first problem as a message for the user instead of ending the process. The Check functions ask
 * every file-system question through HostServices. CheckOptionPaths tests the output files, then
 * the screenshot folder, then the input file, and stops at the first message. An empty string
 * means success throughout.
 */
#include "engine/options.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include "engine/screenshots.h"
#include "core/forbidden.h"

namespace kr {

const char* CommandLineHelp() {
    return "usage: krengine [GAME_DIR] [options] [-- GAME_ARGS...]\n"
           "Runs a game: GAME_DIR holds its krbin folder and packs (default: the executable's\n"
           "folder when it holds them, else the current folder).\n"
           "\n"
           "  --headless           no window and no audio device; time is virtual\n"
           "  --frames N           run N frames, then end normally\n"
           "  --screenshot FILE    at exit, write window 0's last presented frame as PNG\n"
           "  --screenshot-at N,N  write the frames presented at these frame numbers as PNG files\n"
           "  --screenshot-dir DIR ... into DIR as frame-000030.png and so on (made when missing)\n"
           "  --input FILE         scripted input, one event a line (headless)\n"
           "  --dump-vars FILE     at exit, write every script variable as JSON\n"
           "  --trace FILE         write the diagnostic trace\n"
           "  --audio-out FILE     write the mixed sound output as WAV (headless)\n"
           "  --date DATE          the date a headless run starts at, as YYYY-MM-DDTHH:MM:SS\n"
           "                       (default 2000-01-01T00:00:00); it advances with the frames\n"
           "  --timeout SECONDS    end a run still going after SECONDS of real time (exit code 3)\n"
           "  --fullscreen         start in full screen (Alt+Enter or F11 switches)\n"
           "  --scale MODE         full-screen scaling: fit (default), fill, stretch, none\n"
           "  --integer-scale      scale by whole multiples only (sharp pixels)\n"
           "  --nearest            nearest-neighbour scaling instead of bilinear\n"
           "  --help               show this text\n"
           "\n"
           "Words after GAME_DIR that are not options (or all words after --) go to the game\n"
           "as its command line; /krcfg starts the settings program, /info shows the licences.\n"
           "Exit codes: 0 normal end, 1 start-up failed or an unusable option, 2 ended by a numbered\n"
           "error, 3 ended by --timeout, 130 and 143 ended by SIGINT and SIGTERM.\n";
}

// When the file cannot be created, the reason is found by elimination: first the path itself being
// a folder, then its parent folder missing, and otherwise a lack of write rights. A bare file name
// has an empty parent, so it skips the folder test.
std::string CheckOutputPath(HostServices& host, std::string_view option, const std::string& path) {
    if (host.canCreateFile(path)) return {};
    std::string where = std::string(option) + ": cannot write " + path;
    if (host.isFolder(path)) return where + ": it is a folder";
    std::string folder(PathParent(path));
    if (!folder.empty() && !host.isFolder(folder)) return where + ": the folder " + folder + " does not exist";
    return where + ": no right to write there";
}

// The tests run in the order folder, existence, opening, so the message names the first reason
// that applies; a readable file yields an empty string.
std::string CheckInputPath(HostServices& host, std::string_view option, const std::string& path) {
    std::string where = std::string(option) + ": cannot read " + path;
    if (host.isFolder(path)) return where + ": it is a folder";
    if (!host.exists(path)) return where + ": there is no such file";
    if (!host.openRead(path)) return where + ": no right to read it";
    return {};
}

// A folder for output files: made when missing, and a file can be created in it.
std::string CheckOutputFolder(HostServices& host, std::string_view option, const std::string& dir) {
    // A slash is added only when dir does not already end in one, so "out" and "out/" both probe
    // "out/.krengine-write-test".
    const std::string probe = dir + (dir.empty() || dir.back() != '/' ? "/" : "") + ".krengine-write-test";
    if (!host.createFolders(dir) || !host.writeFile(probe, {}))
        return std::string(option) + ": cannot write files into the folder " + dir;
    (void)host.removePath(probe);  // a probe left behind is harmless
    return {};
}

std::string CheckOptionPaths(HostServices& host, const EngineOptions& o) {
    // Each non-empty path is checked under the name of the option that set it, so the message
    // tells the user which option to change.
    std::pair<const char*, const std::string*> outputs[] = {
        {"--screenshot", &o.screenshotPath}, {"--dump-vars", &o.dumpVarsPath}, {"--trace", &o.tracePath},
        {"--audio-out", &o.audioOutPath}};
    for (const auto& [option, path] : outputs) {
        if (path->empty()) continue;
        std::string problem = CheckOutputPath(host, option, *path);
        if (!problem.empty()) return problem;
    }
    if (!o.screenshotDir.empty()) {
        std::string problem = CheckOutputFolder(host, "--screenshot-dir", o.screenshotDir);
        if (!problem.empty()) return problem;
    }
    // The input file comes last and its result is returned directly, so an empty result here means
    // every check passed.
    if (!o.inputPath.empty()) return CheckInputPath(host, "--input", o.inputPath);
    return {};
}

std::string ParseCommandLine(HostServices& host, int argc, const char* const* argv, EngineOptions& o) {
    bool gameArgsOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Takes the next word as the option's value and moves i past it. At the end of argv it
        // returns false so the caller can report the missing value. Any word is taken, even one
        // starting with '-', so "--trace --headless" names a trace file called --headless.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Positional words are those not starting with '-', a lone "-", and every word after "--".
        if (gameArgsOnly || a.empty() || a[0] != '-' || a == "-") {
            // The first word is the game folder, unless it is a /switch for the game: an absolute
            // path is told from a switch by being a folder or having more than one component.
            bool isPath = !a.empty() && a[0] == '/' &&
                          (a.find('/', 1) != std::string_view::npos || host.isFolder(std::string(a)));
            // Only the first word that qualifies becomes gameDir; a switch before it goes to
            // gameArgs without using up the slot, and every later word goes to gameArgs.
            if (!gameArgsOnly && o.gameDir.empty() && (a.empty() || a[0] != '/' || isPath)) {
                o.gameDir = std::string(a);
            } else {
                o.gameArgs.emplace_back(a);
            }
            continue;
        }
        if (a == "--") {
            gameArgsOnly = true;
        } else if (a == "--help" || a == "-h") {
            o.showHelp = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--frames") {
            std::string v;
            if (!value(v)) return "--frames needs a number";
            int64_t n = 0;
            auto r = std::from_chars(v.data(), v.data() + v.size(), n);
            // from_chars must consume the whole word and the value must not be negative: "10x" and
            // "-1" are rejected, while "0" is accepted.
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 0)
                return "--frames needs a number of frames (0 or more), not '" + v + "'";
            o.frames = n;
        } else if (a == "--screenshot") {
            if (!value(o.screenshotPath)) return "--screenshot needs a file name";
        } else if (a == "--screenshot-at") {
            std::string v;
            if (!value(v) || !ParseFrameList(v, o.screenshotFrames))
                return "--screenshot-at needs frame numbers (1 and up) separated by commas, e.g. 30,45,60";
        } else if (a == "--screenshot-dir") {
            if (!value(o.screenshotDir)) return "--screenshot-dir needs a folder";
        } else if (a == "--trace") {
            if (!value(o.tracePath)) return "--trace needs a file name";
        } else if (a == "--input") {
            if (!value(o.inputPath)) return "--input needs a file name";
        } else if (a == "--dump-vars") {
            if (!value(o.dumpVarsPath)) return "--dump-vars needs a file name";
        } else if (a == "--fullscreen") {
            o.fullScreen = true;
        } else if (a == "--scale") {
            if (!value(o.scaling)) return "--scale needs fit, fill, stretch or none";
            // The word is stored before it is checked, so a rejected value is left in o.scaling
            // along with the error message.
            if (o.scaling != "fit" && o.scaling != "fill" && o.scaling != "stretch" && o.scaling != "none")
                return "--scale takes fit, fill, stretch or none, not '" + o.scaling + "'";
        } else if (a == "--integer-scale") {
            o.integerScale = true;
        } else if (a == "--nearest") {
            o.nearest = true;
        } else if (a == "--audio-out") {
            if (!value(o.audioOutPath)) return "--audio-out needs a file name";
        } else if (a == "--timeout") {
            std::string v;
            if (!value(v)) return "--timeout needs a number of seconds";
            double seconds = 0;
            auto r = std::from_chars(v.data(), v.data() + v.size(), seconds);
            // The test !(seconds > 0) also rejects a NaN that from_chars may accept. The cap of
            // 1e6 seconds is 1e9 ms, which fits in uint32_t.
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !(seconds > 0) || seconds > 1e6)
                return "--timeout needs a number of seconds above 0 (at most 1000000), not '" + v + "'";
            // Rounds to the nearest millisecond, and 0.0004 s would round to 0. The floor of 1
            // keeps a given timeout from turning into 0, the value for no limit.
            o.timeoutMs = std::max<uint32_t>(1, static_cast<uint32_t>(seconds * 1000 + 0.5));
        } else if (a == "--date") {
            std::string v;
            if (!value(v)) return "--date needs a date and time as YYYY-MM-DDTHH:MM:SS";
            LocalTime date{};
            if (!ParseDateTime(v, date))
                return "--date needs a real date and time as YYYY-MM-DDTHH:MM:SS (year 0001 to 9999), not '" + v +
                       "'";
            o.startDate = date;
        } else {
            return "unknown option '" + std::string(a) + "' (see --help)";
        }
    }
    // The two options are accepted only together or not at all. The test runs after the loop, so
    // their order on the command line does not matter.
    if (o.screenshotFrames.empty() != o.screenshotDir.empty())
        return "--screenshot-at and --screenshot-dir go together";
    return {};
}

}  // namespace kr
