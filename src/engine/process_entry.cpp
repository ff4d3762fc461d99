#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/checksum.h"
#include "engine/engine.h"
#include "engine/engine_loop.h"
#include "engine/subsystems.h"
#include "graphics/picture_save.h"
#include "platform/system.h"
#include "core/sjis.h"
#include "vm/dump_vars.h"
#include "core/forbidden.h"

namespace kr {

namespace fs = std::filesystem;

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitStartupFailed = 1;
constexpr int kExitStoppedByError = 2;

// Start-up lock shared by every game on this engine; held only while a copy decides
// whether it is the first of its game.
constexpr const char* kStartupLockName = "kirune1";

bool HasGameFiles(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir / "krbin", ec)) return true;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string ext = SjisLowerAscii(e.path().extension().string());
        if (ext == ".kpf") return true;
    }
    return false;
}

std::string ChooseGameFolder(const EngineOptions& options, const std::string& exePath) {
    std::error_code ec;
    fs::path dir;
    if (!options.gameDir.empty()) {
        dir = options.gameDir;
    } else {
        fs::path exeDir = fs::path(exePath).parent_path();
        dir = (!exePath.empty() && HasGameFiles(exeDir)) ? exeDir : fs::current_path(ec);
    }
    fs::path canonical = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    std::string s = (ec ? dir : canonical).string();
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
}

void WriteScreenshot(Engine& engine) {
    const std::string& path = engine.options.screenshotPath;
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    if (!engine.platform.captureWindow(0, pixels, width, height)) {
        WriteStandardError("krengine: no frame was presented; no screenshot written to " + path + "\n");
        return;
    }
    if (!SavePng(path, pixels.data(), width, height, width * 4, true))
        WriteStandardError("krengine: cannot write the screenshot " + path + "\n");
}

}  // namespace

int RunEngineProcess(int argc, const char* const* argv) {
    EngineOptions options;
    std::string problem = ParseCommandLine(argc, argv, options);
    if (!problem.empty()) {
        WriteStandardError("krengine: " + problem + "\n");
        return kExitStartupFailed;
    }
    if (options.showHelp) {
        WriteStandardOutput(CommandLineHelp());
        return kExitNormal;
    }

    // The engine works inside the game folder: file names given on the command line are
    // taken relative to where it was started.
    for (std::string* path : {&options.screenshotPath, &options.tracePath, &options.inputPath, &options.dumpVarsPath,
                              &options.audioOutPath}) {
        std::error_code pathError;
        if (!path->empty()) *path = fs::absolute(*path, pathError).string();
    }

    std::string exePath = ExecutablePath();
    std::string gameFolder = ChooseGameFolder(options, exePath);
    std::error_code ec;
    if (!fs::is_directory(gameFolder, ec)) {
        WriteStandardError("krengine: the game folder " + gameFolder + " does not exist\n");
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
        auto startupLock = ProcessLock::Acquire(kStartupLockName, 3000);
        if (!startupLock) return kExitNormal;
        instanceLock = ProcessLock::TryAcquire(lockName);
        if (!instanceLock) {
            SendRaiseRequest(lockName);
            return kExitNormal;
        }
    }

    std::unique_ptr<Platform> platform;
    if (options.headless) {
        platform = CreateHeadlessPlatform();
    } else {
        std::string error;
        platform = CreateSdlPlatform(error);
        if (!platform) {
            WriteStandardError("krengine: cannot open a window (" + error +
                               "); run with --headless where there is no display\n");
            return kExitStartupFailed;
        }
    }

    auto engine = std::make_unique<Engine>(*platform);
    Engine& e = *engine;
    e.options = options;
    e.core.instanceLock = std::move(instanceLock);
    e.core.instanceChannel = InstanceChannel::Listen(lockName);
    e.core.moduleFileName = exePath;
    e.core.instanceName = instanceName;
    e.core.gameFolder = gameFolder;
    e.core.appDataFolder = AppDataFolder();
    e.core.documentsFolder = DocumentsFolder();
    if (!options.tracePath.empty() && !e.trace.open(options.tracePath))
        WriteStandardError("krengine: cannot write the trace file " + options.tracePath + "\n");
    Trace(e, "game folder %s", gameFolder);

    if (!options.inputPath.empty()) {
        std::ifstream in(options.inputPath, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        if (!in && text.empty()) {
            WriteStandardError("krengine: cannot read the input file " + options.inputPath + "\n");
            return kExitStartupFailed;
        }
        if (!ParseInputScript(text, e.inputScript, error)) {
            WriteStandardError("krengine: " + options.inputPath + ": " + error + "\n");
            return kExitStartupFailed;
        }
        if (!platform->virtualInput())
            WriteStandardError("krengine: --input drives headless runs only; the file is ignored\n");
    }

    if (!ChangeCurrentDirectory(gameFolder)) {
        WriteStandardError("krengine: cannot enter the game folder " + gameFolder + "\n");
        return kExitStartupFailed;
    }
    detectSingleFile(e);
    if (e.core.screenSaverMode) {
        std::vector<std::string> words{exePath};
        words.insert(words.end(), options.gameArgs.begin(), options.gameArgs.end());
        if (HandleScreenSaverCommandLine(e, words)) return kExitNormal;
    }

    StartupResult started = EngineStartup(e);
    int exitCode = kExitNormal;
    if (started == StartupResult::Run) {
        Trace(e, "start-up done: %dx%d", e.windows.screenWidth, e.windows.screenHeight);
        exitCode = RunMainLoop(e);
        if (!options.screenshotPath.empty()) WriteScreenshot(e);
        if (!options.dumpVarsPath.empty() && DumpVariablesJson(e, options.dumpVarsPath) != 0)
            WriteStandardError("krengine: cannot write the variables to " + options.dumpVarsPath + "\n");
        if (e.errors.stopReported) exitCode = kExitStoppedByError;
    } else if (started == StartupResult::Auxiliary) {
        exitCode = kExitNormal;
    } else {
        if (!e.errors.stopReported && started == StartupResult::Failed)
            WriteStandardError("krengine: start-up failed\n");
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
        if (!SpawnProcess(exePath, restartArgs)) WriteStandardError("krengine: cannot restart " + exePath + "\n");
    }
    return exitCode;
}

}  // namespace kr
