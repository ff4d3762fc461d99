#include <thread>

#include "core/limits.h"
#include "core/sjis.h"
#include "engine/engine.h"
#include "engine/engine_loop.h"
#include "engine/subsystems.h"
#include "platform/system.h"
#include "window/window_modes.h"
#include "core/forbidden.h"

namespace kr {

namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return SjisLowerAscii(a) == SjisLowerAscii(b);
}

void FrameThreadMain(Engine* engine) {
    CoreState& c = engine->core;
    {
        std::lock_guard lock(c.globalLock);
        c.frameThreadMark = 1;
    }
    while (FrameTick(*engine) == 0) FinishInputFrame(*engine);
    RequestClose(*engine);
    std::lock_guard lock(c.globalLock);
    c.frameThreadMark = 0;
}

// The frame thread object lives beside the engine for the run.
std::thread& FrameThread() {
    static std::thread thread;
    return thread;
}

}  // namespace

bool ScreenBufferSize(int64_t width, int64_t height, size_t& bytes) {
    // width x (height + 1) pixels of 4 bytes, plus 4 spare bytes; both sides bounded first so
    // the product cannot overflow.
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
    bytes = static_cast<size_t>(width) * static_cast<size_t>(height + 1) * 4 + 4;
    return true;
}

StartupResult EngineStartup(Engine& engine) {
    CoreState& c = engine.core;
    Platform& p = engine.platform;

    // 1. Command-line words 0 to 8.
    c.commandArgs = {};
    c.commandArgs[0] = c.moduleFileName;
    for (size_t i = 0; i < engine.options.gameArgs.size() && i < 8; ++i)
        c.commandArgs[i + 1] = engine.options.gameArgs[i];

    // 2-3. Player settings, pixel routines.
    readEngineSettings(engine);
    readSaveFolderSettings(engine);
    SelectPixelRoutines(engine);

    // 4-5. System facts. There is no Windows build number here: the version code is 255
    // ("not known"), which is never refused.
    c.osVersionCode = 255;
    c.processorCount = p.processorCount();
    c.workerCount = static_cast<uint8_t>(std::min(2, std::max(c.processorCount, 1)));
    DesktopInfo desktop = p.desktop();
    if (desktop.refreshRate < 60) desktop.refreshRate = -1;

    // 6. Pack name-length table and the script masking key.
    BuildPackNameTable(engine);
    BuildScriptMaskKey(engine);

    // 7. Auxiliary calls.
    if (EqualsIgnoreCase(c.commandArgs[1], "/krcfg")) {
        std::string program = c.gameFolder + "エンジン設定.exe";
        if (!p.spawnProcess(program, {"/krcfg"}))
            p.messageBox(0, "エラー", "設定プログラム「エンジン設定.exe」を起動できませんでした。",
                         MessageBoxButtons::Ok, MessageBoxIcon::Error);
        return StartupResult::Auxiliary;
    }
    if (EqualsIgnoreCase(c.commandArgs[1], "/info")) {
        engine.errors.dialogTitle = "License Information";
        EngineError(engine, 100000, true);
        return StartupResult::Auxiliary;
    }

    // 8-9. Pack directory; the compiler link in development layouts (it may name another
    // project folder).
    if (buildPackDirectory(engine) != 0) return StartupResult::Failed;
    c.projectFolder = c.gameFolder;
    if (!engine.files.packedMode && runCompilerLink(engine) != 0) return StartupResult::Failed;

    // 10. One-time set-up.
    // A headless run seeds the generator with a fixed value, so that it repeats.
    c.random.seed(p.headless() ? kHeadlessRandomSeed : p.ticks());
    BuildBlendTables(engine);
    engine.files.pictureExtensions = {".bmp", ".png", ".jpg", ".gif"};
    engine.files.soundExtensions = {".wav", ".ogg"};
    engine.vm.errorSwitches.fill(1);
    InitMessageText(engine);
    InitFonts(engine);

    // 11-12. Write probe; the four window records.
    probeGameFolderWritable(engine);
    for (int i = 0; i < 4; ++i) engine.windows.records[i] = WindowRecord{};
    for (int i = 0; i < 4; ++i) engine.windows.records[i].index = i;
    engine.windows.allocated = true;

    // 13. The compiled configuration.
    if (LoadConfiguration(engine) != 0) return StartupResult::Failed;

    // 14. Desktop composition has no switch here.

    // 15. Screen size and window 0's pixel buffer.
    int64_t width = engine.config.screenWidth, height = engine.config.screenHeight;
    if (width == 0 && height == 0) {
        width = desktop.width;
        height = desktop.height;
    }
    if (c.screenSaverMode) {
        width = desktop.width;
        height = desktop.height;
    }
    engine.windows.configuredWidth = static_cast<int32_t>(width);
    engine.windows.configuredHeight = static_cast<int32_t>(height);
    int64_t clientWidth = width, clientHeight = height;
    if (desktop.width > 0 && desktop.height > 0 && (width > desktop.width || height > desktop.height)) {
        clientWidth = desktop.width / 2;
        clientHeight = desktop.height / 2;
    }
    size_t bytes = 0;
    if (clientWidth > kMaxPictureSide || clientHeight > kMaxPictureSide) {
        p.messageBox(0, "", Cp932ToUtf8(FormatText(Utf8ToCp932("ＣＧサイズが大きすぎます。X=%d, Y=%d"),
                                                   {FormatArg(clientWidth), FormatArg(clientHeight)})),
                     MessageBoxButtons::Ok, MessageBoxIcon::Error);
        EngineError(engine, 100010, true);
        return StartupResult::Failed;
    }
    if (!ScreenBufferSize(clientWidth, clientHeight, bytes)) {
        EngineError(engine, 104030, true, {FormatArg("krbin\\krcfg.kbn")});
        return StartupResult::Failed;
    }
    engine.windows.screenBuffer.assign(bytes, 0);
    engine.windows.screenWidth = static_cast<int32_t>(clientWidth);
    engine.windows.screenHeight = static_cast<int32_t>(clientHeight);

    // 16. Window 0's record and the main window.
    WindowRecord& w0 = engine.windows.records[0];
    w0.title = engine.config.title;
    w0.closeMode = 1;
    w0.maximiseAllowed = true;
    w0.minimiseAllowed = true;
    w0.clientWidth = static_cast<int32_t>(clientWidth);
    w0.clientHeight = static_cast<int32_t>(clientHeight);
    w0.showOnFirstFrame = engine.config.showOnFirstFrame;
    WindowSpec spec;
    spec.width = w0.clientWidth;
    spec.height = w0.clientHeight;
    spec.titleUtf8 = Cp932ToUtf8(w0.title);
    spec.visible = w0.showOnFirstFrame != 1;
    spec.resizable = engine.config.keepSizingFrame != 0;
    if (!p.createWindow(0, spec)) {
        p.messageBox(0, "エラー", "ウィンドウが生成できませんでした。", MessageBoxButtons::Ok, MessageBoxIcon::Error);
        return StartupResult::Failed;
    }
    w0.created = true;
    // A headless window has no focus to win: it is the active window from the start.
    if (p.headless()) w0.active = true;
    if (!engine.options.screenshotPath.empty() || !engine.options.screenshotDir.empty()) p.setKeepFrames(true);
    const EngineOptions& o = engine.options;
    WindowState& ws = engine.windows;
    if (o.scaling == "fill") ws.fullScreenScaling = ScalingMode::Fill;
    if (o.scaling == "stretch") ws.fullScreenScaling = ScalingMode::Stretch;
    if (o.scaling == "none") ws.fullScreenScaling = ScalingMode::None;
    ws.integerScale = o.integerScale;
    if (o.nearest) ws.smoothScaling = false;  // else krcfg.dat's drawing method
    ApplyScaling(engine, 0);
    if (o.fullScreen) SetFullScreen(engine, true);

    // 17-18. The cursor count and the timer period need nothing here.

    // 19. Menu-bar window and the object trees.
    CreateMenuBarWindow(engine);
    if (BuildObjectTrees(engine) != 0) return StartupResult::Failed;

    // 20-22. Sound probe, joysticks, start time, environment report.
    if (engine.config.useDirectSound && SoundProbe(engine) != 0) engine.config.useDirectSound = 0;
    EnumerateJoysticks(engine);
    c.startTime = p.localTime();

    // 23. The script system.
    if (VmBootstrap(engine) != 0) {
        RequestClose(engine);
        return StartupResult::ScriptFailed;
    }

    // 24. Pixel workers and sound.
    StartPixelWorkers(engine);
    if (StartSound(engine) != 0) return StartupResult::Failed;

    // 25. Script timers and the frame schedule start now, before a frame thread can read them.
    c.timerBase.fill(p.ticks());
    c.frameDeadline = p.ticks();
    c.lastFrameTime = c.frameDeadline;

    // 26. The frame thread.
    if (engine.config.tickOnThread == 1) {
        engine.inputFeed.frameThread = true;
        FinishInputFrame(engine);
        {
            std::lock_guard lock(c.globalLock);
            c.frameThreadMark = 1;
        }
        FrameThread() = std::thread(FrameThreadMain, &engine);
    }
    return StartupResult::Run;
}

void StopEngineThreads(Engine& engine) {
    CoreState& c = engine.core;
    // Threads that run until quitRequested must see it before anyone waits for them.
    c.quitRequested.set();
    for (;;) {
        bool waiting;
        {
            std::lock_guard lock(c.globalLock);
            waiting = c.frameThreadMark == 1 || c.soundThreadMark == 1;
        }
        if (!waiting) break;
        engine.platform.idle(1);
        // The frame thread may be paused in a suspended tick; pump so a modal question ends.
        PlatformEvent event;
        while (engine.platform.pollEvent(event)) {
        }
    }
    if (FrameThread().joinable()) FrameThread().join();
}

void EngineShutdown(Engine& engine) {
    StopEngineThreads(engine);
    StopPixelWorkers(engine);
    ReleaseMovies(engine);
    StopSound(engine);
    DestroyMenus(engine);
    LeaveFullScreen(engine);
    for (int i = 0; i < 4; ++i) {
        if (engine.windows.records[i].created) engine.platform.destroyWindow(i);
        engine.windows.records[i].created = false;
    }
    ReleaseTextSlots(engine);
    FreeScriptData(engine);
}

bool HandleScreenSaverCommandLine(Engine& engine, const std::vector<std::string>& words) {
    // words[0] is the program; a switch is '/' or '-' and a letter, in either case.
    size_t argc = words.size() > 0 ? words.size() - 1 : 0;
    auto isSwitch = [&](size_t i, char letter) {
        if (i >= words.size() || words[i].size() < 2) return false;
        const std::string& w = words[i];
        return (w[0] == '/' || w[0] == '-') && (w[1] == letter || w[1] == letter - 32);
    };
    if (argc == 2 && isSwitch(1, 'p')) {
        // The preview lives inside another program's window, which this platform does not
        // offer: nothing to show.
        Trace(engine, "screen saver preview requested; not offered on this platform");
        return true;
    }
    if (argc == 2 && isSwitch(1, 'a')) return true;
    if ((argc == 1 && isSwitch(1, 'c')) || argc == 0) {
        engine.platform.messageBox(0, "情報", "スクリーンセーバー\n\nVersion 1.00", MessageBoxButtons::Ok,
                                   MessageBoxIcon::Information);
        return true;
    }
    return false;
}

}  // namespace kr
