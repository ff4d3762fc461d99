// The movie and Flash commands: MOVIE, MOVIESTOP, FLASH, FLASHCLOSE, FLASHGET (MOVIEGET is a
// utility command). Movies play through FFmpeg (movie_playback.h);
// no Flash player exists on this platform, so FLASH checks its file, says once per run that it
// cannot play it, and FLASHGET answers as for a movie that never opened.
#include <algorithm>
#include <string>

#include "engine/engine.h"
#include "files/file_access.h"
#include "lang/commands.h"
#include "media/movie_playback.h"
#include "platform/system.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr uint8_t kCmdMovie = lang::CommandNumber("MOVIE");
constexpr uint8_t kCmdMovieStop = lang::CommandNumber("MOVIESTOP");
constexpr uint8_t kCmdFlash = lang::CommandNumber("FLASH");
constexpr uint8_t kCmdFlashClose = lang::CommandNumber("FLASHCLOSE");
constexpr uint8_t kCmdFlashGet = lang::CommandNumber("FLASHGET");

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The rectangle arguments of MOVIE and FLASH: X, Y, WIDTH, HEIGHT with their operators, and FILE.
struct RectArgs {
    int x, y, width, height, file;
};

// The steps MOVIE and FLASH share: each rectangle value given is applied with its operator; a
// new FILE stores its lower-cased name, returns the values not given to 0, 0 and window 0's game
// size, and must name a plain file (a folder, a device or a pipe is refused as a missing file
// is: 104060 with stop). 1 when a file was taken, 0 without FILE, -1 after the report.
int TakeRectAndFile(Engine& engine, const RectArgs& ids, std::string& name, int32_t& x, int32_t& y, int32_t& width,
                    int32_t& height) {
    auto apply = [&](int id, int32_t& field) {
        if (ArgGiven(engine, id)) field = Clamp32(ApplyOperator(ArgOp(engine, id), field, ArgValue(engine, id)));
    };
    apply(ids.x, x);
    apply(ids.y, y);
    apply(ids.width, width);
    apply(ids.height, height);
    if (!ArgGiven(engine, ids.file)) return 0;
    name = GameFileName(ArgString(engine, ids.file));
    if (!ArgGiven(engine, ids.x)) x = 0;
    if (!ArgGiven(engine, ids.y)) y = 0;
    if (!ArgGiven(engine, ids.width)) width = engine.windows.configuredWidth;
    if (!ArgGiven(engine, ids.height)) height = engine.windows.configuredHeight;
    if (!MovieFileOpens(engine, name)) return ScriptError(engine, 104060, true, {FormatArg(name)});
    return 1;
}

constexpr RectArgs kMovieRect{lang::ArgId("MOVIE", "X"), lang::ArgId("MOVIE", "Y"), lang::ArgId("MOVIE", "WIDTH"),
                              lang::ArgId("MOVIE", "HEIGHT"), lang::ArgId("MOVIE", "FILE")};
constexpr RectArgs kFlashRect{lang::ArgId("FLASH", "X"), lang::ArgId("FLASH", "Y"), lang::ArgId("FLASH", "WIDTH"),
                              lang::ArgId("FLASH", "HEIGHT"), lang::ArgId("FLASH", "FILE")};

}  // namespace

int MovieHandler(Engine& engine) {
    if (BindArguments(engine, kCmdMovie) != 0) return -1;
    constexpr int kPlay = lang::ArgId("MOVIE", "PLAY"), kVolume = lang::ArgId("MOVIE", "VOLUME");
    MovieState& m = engine.movie;
    // The rectangle, and a new file.
    const int file = TakeRectAndFile(engine, kMovieRect, m.fileName, m.x, m.y, m.width, m.height);
    if (file < 0) return -1;
    if (file == 1) StopMovie(engine);  // clears moviePlaying; the movie that played is released
    // The volume, applied at once.
    if (ArgGiven(engine, kVolume)) {
        m.volume = Clamp32(ArgValue(engine, kVolume));
        ApplyMovieVolume(engine);
    }
    // PLAY: 0 stops, anything but 0 and 1 does nothing.
    if (!ArgGiven(engine, kPlay)) return 0;
    const int64_t play = ArgValue(engine, kPlay);
    if (play == 0) {
        StopMovie(engine);
        return 0;
    }
    if (play != 1) return 0;
    // Play; failures are reported without stop and the run goes on.
    std::string why;
    const int r = StartMovie(engine, why);
    if (r == 0) return 0;
    Trace(engine, "movie: %s cannot be played: %s", Cp932ToUtf8(m.fileName), why);
    return ScriptError(engine, r == -1 ? 101510 : 101520, false);
}

int MovieStopHandler(Engine& engine) {
    if (BindArguments(engine, kCmdMovieStop) != 0) return -1;
    StopMovie(engine);
    MovieState& m = engine.movie;
    m.fileName.clear();
    m.playing = false;
    m.open = false;
    m.volume = 256;
    return 0;
}

int FlashHandler(Engine& engine) {
    if (BindArguments(engine, kCmdFlash) != 0) return -1;
    constexpr int kPlay = lang::ArgId("FLASH", "PLAY");
    FlashState& f = engine.flash;
    const int file = TakeRectAndFile(engine, kFlashRect, f.fileName, f.x, f.y, f.width, f.height);
    if (file < 0) return -1;
    if (file == 1) f.open = false;
    if (!ArgGiven(engine, kPlay) || ArgValue(engine, kPlay) != 1) return 0;
    // No Flash player exists here: the movie stays unstarted (as when the control cannot be
    // made), which the author is told once per run; nothing waits for it.
    if (!f.cannotPlayReported) {
        f.cannotPlayReported = true;
        Trace(engine, "flash: %s: no Flash player on this platform; FLASH does nothing", Cp932ToUtf8(f.fileName));
        engine.platform.messageBox(0, "", "Flashムービーはこの環境では再生できません。\n[" + Cp932ToUtf8(f.fileName) + "]",
                                   MessageBoxButtons::Ok, MessageBoxIcon::None);
    }
    return 0;
}

int FlashCloseHandler(Engine& engine) {
    if (BindArguments(engine, kCmdFlashClose) != 0) return -1;
    FlashState& f = engine.flash;
    f.fileName.clear();
    f.open = false;
    f.userValue = 0;
    f.totalFrames = 0;
    return 0;
}

int FlashGetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdFlashGet) != 0) return -1;
    constexpr int kFirst = lang::ArgId("FLASHGET", "PLAYING"), kLast = lang::ArgId("FLASHGET", "FRAMES");
    constexpr int kVariable = lang::ArgId("FLASHGET", "VARIABLE"), kX = lang::ArgId("FLASHGET", "X"),
                  kFrame = lang::ArgId("FLASHGET", "FRAME"), kUserValue = lang::ArgId("FLASHGET", "USERVALUE");
    int which = -1;
    for (int id = kFirst; id <= kLast && which < 0; ++id)
        if (ArgGiven(engine, id)) which = id;
    uint32_t v = 0;
    int64_t index = 0;
    if (which < 0 || !ArgVariable(engine, lang::ArgId("FLASHGET", "RESULT"), v, index))
        return engine.core.quitRequested ? -1 : 0;
    auto done = [&](int) { return engine.core.quitRequested ? -1 : 0; };
    const FlashState& f = engine.flash;
    if (which == kFirst || which == kVariable) return done(StoreInt(engine, v, index, 0));  // no control
    if (which >= kX && which < kFrame) {
        const int32_t rect[] = {f.x, f.y, f.width, f.height};
        return done(StoreInt(engine, v, index, rect[which - kX]));
    }
    if (!f.open) {
        // Cleared, as the destination of a property of a movie that is not open.
        const VariableRecord* record = FindVariable(engine, v);
        if (record && record->type == kVarText) return done(StoreText(engine, v, index, {}));
        return done(StoreInt(engine, v, index, 0));
    }
    const int64_t value = which == kUserValue ? f.userValue : which == kFrame ? 0 : f.totalFrames;
    return done(StoreInt(engine, v, index, value));
}

}  // namespace kr
