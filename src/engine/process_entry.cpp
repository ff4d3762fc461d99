#include "core/checksum.h"
#include "core/sjis.h"
#include "engine/engine.h"
#include "engine/engine_loop.h"
#include "engine/subsystems.h"
#include "files/pack_archive.h"
#include "engine/screenshots.h"
#include "lang/keys.h"
#include "vm/dump_vars.h"
#include "window/input_script.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitStartupFailed = 1;
constexpr int kExitStoppedByError = 2;
// An output file the options asked for could not be written at the end.
constexpr int kExitOutputFailed = 1;

// Start-up lock shared by every game on this engine; held only while a copy decides
// whether it is the first of its game.
constexpr const char* kStartupLockName = "kirune1";

bool HasGameFiles(HostServices& host, const std::string& dir) {
    if (host.isFolder(JoinPath(dir, "krbin"))) return true;
    std::vector<FolderEntry> entries;
    (void)host.listFolder(dir, entries);  // an unreadable folder holds no game
    for (const FolderEntry& e : entries)
        if (IsPackFileName(e.name)) return true;
    return false;
}

std::string ChooseGameFolder(HostServices& host, const EngineOptions& options, const std::string& exePath) {
    std::string dir;
    if (!options.gameDir.empty()) {
        dir = options.gameDir;
    } else {
        std::string exeDir(PathParent(exePath));
        dir = (!exePath.empty() && HasGameFiles(host, exeDir)) ? exeDir : host.currentFolder();
    }
    std::string s = host.canonicalPath(dir);
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
}

// The files the options asked for at the end of the run; false when one was not written.
bool WriteOutputs(Engine& engine) {
    const EngineOptions& o = engine.options;
    bool ok = o.screenshotPath.empty() || WriteScreenshot(engine, o.screenshotPath);
    ReportMissedScreenshots(engine);
    if (!o.dumpVarsPath.empty() && DumpVariablesJson(engine, o.dumpVarsPath) != 0) {
        engine.platform.writeStandardError("krengine: cannot write the variables to " + o.dumpVarsPath + "\n");
        ok = false;
    }
    if (engine.trace.writeFailed()) {
        engine.platform.writeStandardError("krengine: the trace file " + o.tracePath + " is incomplete: a write failed\n");
        ok = false;
    }
    return ok;
}

}  // namespace

int RunEngineProcess(int argc, const char* const* argv) {
    // The host services before any window backend: the command line, the game folder and the
    // single-instance guard need them first.
    std::unique_ptr<HostServices> host = CreateHostServices();
    EngineOptions options;
    std::string problem = ParseCommandLine(*host, argc, argv, options);
    if (!problem.empty()) {
        host->writeStandardError("krengine: " + problem + "\n");
        return kExitStartupFailed;
    }
    if (options.showHelp) {
        host->writeStandardOutput(CommandLineHelp());
        return kExitNormal;
    }

    // The engine works inside the game folder: file names given on the command line are
    // taken relative to where it was started.
    for (std::string* path : {&options.screenshotPath, &options.tracePath, &options.inputPath, &options.dumpVarsPath,
                              &options.audioOutPath, &options.screenshotDir}) {
        if (!path->empty()) *path = host->absolutePath(*path);
    }
    // Every file the run will write or read, before anything starts.
    problem = CheckOptionPaths(*host, options);
    if (!problem.empty()) {
        host->writeStandardError("krengine: " + problem + "\n");
        return kExitStartupFailed;
    }

    std::string exePath = host->executablePath();
    std::string gameFolder = ChooseGameFolder(*host, options, exePath);
    if (!host->isFolder(gameFolder)) {
        host->writeStandardError("krengine: the game folder " + gameFolder + " does not exist\n");
        return kExitStartupFailed;
    }

    // Single-instance guard. The per-game identity is the game folder (the engine binary is
    // shared by many games here), lower-cased, with separators turned into ':'.
    std::string instanceName = SjisLowerAscii(gameFolder);
    for (char& ch : instanceName)
        if (ch == '/' || ch == '\\') ch = ':';
    std::string lockName = FormatText("kr-%08x", {FormatArg(Crc32(instanceName))});
    std::unique_ptr<ProcessLock> instanceLock;
    {
        // Two games started together wait for each other here instead of one giving up.
        auto startupLock = host->waitForLock(kStartupLockName, 3000);
        if (!startupLock) return kExitNormal;
        instanceLock = host->tryLock(lockName);
        if (!instanceLock) {
            (void)host->sendRaiseRequest(lockName);  // a copy still starting has no channel yet
            return kExitNormal;
        }
    }

    std::unique_ptr<Platform> platform;
    if (options.headless) {
        platform = CreateHeadlessPlatform(options.startDate.value_or(kHeadlessStartDate));
    } else {
        std::string error;
        platform = CreateSdlPlatform(error, [](std::string_view name) { return lang::PressableKeyCode(name); });
        if (!platform) {
            host->writeStandardError("krengine: cannot open a window (" + error +
                               "); run with --headless where there is no display\n");
            return kExitStartupFailed;
        }
    }

    auto engine = std::make_unique<Engine>(*platform);
    Engine& e = *engine;
    e.options = options;
    e.core.instanceLock = std::move(instanceLock);
    e.core.instanceChannel = platform->listenForRaise(lockName);
    e.core.moduleFileName = exePath;
    e.core.instanceName = instanceName;
    e.core.gameFolder = gameFolder;
    e.core.appDataFolder = platform->appDataFolder();
    e.core.documentsFolder = platform->documentsFolder();
    if (!options.tracePath.empty() && !OpenTraceFile(e, options.tracePath)) {
        host->writeStandardError("krengine: cannot write the trace file " + options.tracePath + "\n");
        return kExitStartupFailed;
    }
    Trace(e, "game folder %s", gameFolder);

    if (!options.inputPath.empty()) {
        std::vector<uint8_t> bytes;
        if (!platform->readFile(options.inputPath, bytes)) {
            host->writeStandardError("krengine: cannot read the input file " + options.inputPath + "\n");
            return kExitStartupFailed;
        }
        std::string text(bytes.begin(), bytes.end());
        std::string error;
        if (!ParseInputScript(text, e.inputScript, error)) {
            host->writeStandardError("krengine: " + options.inputPath + ": " + error + "\n");
            return kExitStartupFailed;
        }
        if (!platform->virtualInput())
            host->writeStandardError("krengine: --input drives headless runs only; the file is ignored\n");
    }
    if (options.startDate && !platform->headless())
        host->writeStandardError("krengine: --date sets the date of headless runs only; it is ignored\n");

    if (!platform->changeCurrentFolder(gameFolder)) {
        host->writeStandardError("krengine: cannot enter the game folder " + gameFolder + "\n");
        return kExitStartupFailed;
    }
    detectSingleFile(e);
    if (e.core.screenSaverMode) {
        std::vector<std::string> words{exePath};
        words.insert(words.end(), options.gameArgs.begin(), options.gameArgs.end());
        if (HandleScreenSaverCommandLine(e, words)) return kExitNormal;
    }

    // From here on SIGINT and SIGTERM end the game through its usual shutdown.
    platform->catchQuitSignals();
    StartWatchdog(e);
    StartupResult started = EngineStartup(e);
    int exitCode = kExitNormal;
    if (started == StartupResult::Run) {
        Trace(e, "start-up done: %dx%d", e.windows.screenWidth, e.windows.screenHeight);
        exitCode = RunMainLoop(e);
        bool written = WriteOutputs(e);
        if (e.errors.stopReported) exitCode = kExitStoppedByError;
        if (e.watchdog.exitCode != 0) exitCode = e.watchdog.exitCode;
        if (!written && exitCode == kExitNormal) exitCode = kExitOutputFailed;
    } else if (started == StartupResult::Auxiliary) {
        exitCode = kExitNormal;
    } else {
        if (!e.errors.stopReported && started == StartupResult::Failed)
            host->writeStandardError("krengine: start-up failed\n");
        exitCode = kExitStartupFailed;
    }
    EngineShutdown(e);
    Trace(e, "shutdown done, exit code %d", exitCode);

    bool restart = e.core.restartOnExit;
    std::vector<std::string> restartArgs(argv + 1, argv + argc);
    // Releasing the engine releases the instance lock, so a restarted copy starts as the first.
    engine.reset();
    platform.reset();
    if (restart) {
        if (!host->spawnProcess(exePath, restartArgs))
            host->writeStandardError("krengine: cannot restart " + exePath + "\n");
    }
    return exitCode;
}

}  // namespace kr
