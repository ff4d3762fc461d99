/*
 * Every system variable number is mapped to a row of accessors: a getter of the row's type and, on
 * writable rows, a setter, each reading or writing some part of the engine's state (clocks, script
 * timers, memory, folders, window requests, input counters, call slots). `kAccessors` must list
 * the rows of lang/system_variables.h in the same order, and compile-time checks enforce that.
 * `kIndex` maps each number to its row in one byte. The public Get and Set functions look a number
 * up through that index and dispatch to its accessor. They convert between integer and floating
 * reads, and report a read-only error when a number has no row or no setter.
 */
#include "vm/system_variables.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/errors.h"
#include "core/sjis.h"
#include "engine/engine.h"
#include "lang/system_variables.h"
#include "platform/system.h"
#include "vm/expression.h"
#include "vm/script_format.h"
#include "vm/script_task.h"
#include "window/input.h"
#include "core/forbidden.h"

namespace kr {

namespace {

using lang::SysVar;
using lang::SysVarLast;

// Reported by SetSystemInt and SetSystemText when a number has no setter, and by SetCounter for
// INPUT at element 0 or below.
constexpr int kErrReadOnly = 101150;
// Reported by GetDropFile for an element outside 0 to DROPCOUNT - 1.
constexpr int kErrSubscriptRange = 107010;
// A base path keeps at most this many bytes, cut on a character boundary by SetBasePath.
constexpr size_t kMaxBasePath = 255;
// Counts the terminator, so SetMessageBuffer keeps at most 8191 bytes of text.
constexpr size_t kMessageBufferBytes = 8192;

using IntGetter = int64_t (*)(Engine& engine, uint32_t v, int64_t e);
using FloatGetter = double (*)(Engine& engine, uint32_t v, int64_t e);
using TextGetter = int (*)(Engine& engine, uint32_t v, int64_t e, TextBuffer& out);
using IntSetter = int (*)(Engine& engine, uint32_t v, int64_t e, int64_t value);
using TextSetter = int (*)(Engine& engine, uint32_t v, std::string_view text);

// The accessors of one row of lang/system_variables.h: a getter of the row's type and, on
// the writable rows, a setter.
struct Accessors {
    // Must equal the row's name exactly: AccessorsMatchRows compares the two and fails the build
    // otherwise.
    std::string_view row;  // the row's name
    IntGetter getInt = nullptr;
    FloatGetter getFloat = nullptr;
    TextGetter getText = nullptr;
    IntSetter setInt = nullptr;
    TextSetter setText = nullptr;
};

// Leaves the floating and text members null, which AccessorsMatchRows requires of an integer row.
constexpr Accessors Int(std::string_view row, IntGetter get, IntSetter set = nullptr) {
    return {row, get, nullptr, nullptr, set, nullptr};
}
constexpr Accessors Float(std::string_view row, FloatGetter get) {
    return {row, nullptr, get, nullptr, nullptr, nullptr};
}
constexpr Accessors Text(std::string_view row, TextGetter get, TextSetter set = nullptr) {
    return {row, nullptr, nullptr, get, nullptr, set};
}

// --- getters and setters ---------------------------------------------------------------------

int64_t TimeField(const LocalTime& t, int64_t field) {
    // Fields 0 to 7 in the order of DATETIME's elements; any other field reads 0.
    switch (field) {
        case 0:
            return t.year;
        case 1:
            return t.month;
        case 2:
            return t.day;
        case 3:
            return t.dayOfWeek;
        case 4:
            return t.hour;
        case 5:
            return t.minute;
        case 6:
            return t.second;
        case 7:
            return t.milliseconds;
        default:
            return 0;
    }
}
// Elements 0 to 7 read the current local time and 8 to 15 the same fields of the start time. For
// example, e = 12 reads field 4 (the hour) of engine.core.startTime; any other element reads 0.
int64_t GetDateTime(Engine& engine, uint32_t, int64_t e) {
    if (e >= 0 && e < 8) return TimeField(engine.platform.localTime(), e);
    if (e >= 8 && e < 16) return TimeField(engine.core.startTime, e - 8);
    return 0;
}

// Script timer k (0 to 3), in 32-bit millisecond arithmetic: a stopped timer stands at the
// time it was stopped.
int64_t ScriptTimer(Engine& engine, int k) {
    const ExecState& x = engine.vm.exec;
    const size_t i = static_cast<size_t>(k);
    // A stopped timer reads its stop time instead of the clock, so its value stays fixed until it
    // runs again.
    const uint32_t t = x.timerRunning[i] ? engine.platform.ticks() : x.timerStoppedAt[i];
    // The subtraction is done in uint32_t, so the result is never negative and survives the tick
    // counter wrapping: a base of 0xFFFFFFF0 and ticks of 0x10 give 0x20, which is 32.
    return static_cast<uint32_t>(t - engine.core.timerBase[i]);
}
int64_t GetTimer(Engine& engine, uint32_t, int64_t e) {
    // Element 0 is the raw tick count, and elements 1 to 4 are script timers 0 to 3.
    if (e == 0) return engine.platform.ticks();
    if (e >= 1 && e <= 4) return ScriptTimer(engine, static_cast<int>(e - 1));
    return 0;
}
// The same value as TIMER[1].
int64_t GetTimer1(Engine& engine, uint32_t, int64_t) {
    return ScriptTimer(engine, 0);
}

int64_t GetOsVersion(Engine& engine, uint32_t, int64_t) {
    return engine.core.osVersionCode;
}
// No DirectX on this platform: SDL presentation and the sound layer take its place. The
// answer is 9, the version the engine's GPU drawing asks for, so a script that checks it runs.
int64_t GetDxVersion(Engine&, uint32_t, int64_t) {
    return 9;
}
// 1 while the sound output is in use: the configuration asked for it and the device answered
// at start-up (start-up clears the switch otherwise).
int64_t GetSoundOn(Engine& engine, uint32_t, int64_t) {
    return engine.config.useDirectSound != 0 ? 1 : 0;
}
// Physical memory: the kernel's MemTotal and MemAvailable in place of the Windows memory
// status. Byte figures saturate at 32 bits, as that status gives them to 32-bit programs; the
// load is the share in use, in percent.
int64_t GetMemory(Engine& engine, uint32_t v, int64_t) {
    MemoryStatus m;
    // A failed read or a zero total makes all three rows read 0, and the zero check also keeps the
    // division below from dividing by zero.
    if (!engine.platform.readMemoryStatus(m) || m.totalBytes == 0) return 0;
    constexpr uint64_t k32 = 0xFFFFFFFFu;
    if (v == SysVar("MEMTOTAL")) return static_cast<int64_t>(std::min(m.totalBytes, k32));
    if (v == SysVar("MEMFREE")) return static_cast<int64_t>(std::min(m.availableBytes, k32));
    // The min keeps `used` from wrapping when the available figure exceeds the total.
    const uint64_t used = m.totalBytes - std::min(m.availableBytes, m.totalBytes);
    // Reached for MEMLOAD, the one remaining row. For example, a total of 8e9 with 2e9 available
    // gives 6e9 used, and 6e9 * 100 / 8e9 = 75.
    return static_cast<int64_t>(used * 100 / m.totalBytes);  // 100 times any real memory size fits
}
int64_t GetFolderReadOnly(Engine& engine, uint32_t, int64_t) {
    return engine.files.gameFolderReadOnly ? 1 : 0;
}
double GetPi(Engine&, uint32_t, int64_t) {
    return 3.141592653589793;
}
int64_t GetDebugMode(Engine& engine, uint32_t, int64_t) {
    return engine.config.debugFeatures;
}
int64_t GetArgCount(Engine& engine, uint32_t, int64_t) {
    // At most 8, however many game arguments were given.
    return static_cast<int64_t>(std::min<size_t>(engine.options.gameArgs.size(), 8));
}
int GetArgs(Engine& engine, uint32_t, int64_t e, TextBuffer& out) {
    const auto& args = engine.core.commandArgs;
    // An element outside the list writes nothing, so the text stays as GetSystemText cleared it; a
    // found argument is converted from UTF-8 to CP932.
    if (e >= 0 && static_cast<uint64_t>(e) < args.size())
        out.assign(Utf8ToCp932(args[static_cast<size_t>(e)]));
    return 0;
}
int64_t GetMaxSlot(Engine&, uint32_t, int64_t) {
    // A fixed answer, needing no state.
    return 999;
}
int64_t GetFormatVersion(Engine&, uint32_t, int64_t) {
    return kScriptFormatVersion;
}
int64_t GetTickCount(Engine& engine, uint32_t, int64_t) {
    return static_cast<int64_t>(engine.core.tickCounter);
}
int64_t GetPassCount(Engine& engine, uint32_t, int64_t) {
    return static_cast<int64_t>(engine.core.passCounter);
}
int64_t GetDesktop(Engine& engine, uint32_t v, int64_t) {
    const DesktopInfo d = engine.platform.desktop();
    // Any row other than depth and width reads the height.
    return v == SysVar("DESKTOPDEPTH") ? d.depth : v == SysVar("DESKTOPWIDTH") ? d.width : d.height;
}
// The four window request bytes.
uint8_t& WindowRequest(Engine& engine, uint32_t v) {
    WindowState& w = engine.windows;
    // Only the four window request rows route here; anything not named above gets the title
    // double-click byte.
    return v == SysVar("MAXCLICKED")     ? w.maxClicked
           : v == SysVar("MINCLICKED")   ? w.minClicked
           : v == SysVar("CLOSECLICKED") ? w.closeClicked
                                         : w.titleDoubleClicked;
}
int64_t GetWindowRequest(Engine& engine, uint32_t v, int64_t) {
    return WindowRequest(engine, v);
}
int SetWindowRequest(Engine& engine, uint32_t v, int64_t, int64_t value) {
    WindowRequest(engine, v) = static_cast<uint8_t>(value);  // bytes: the low 8 bits
    return 0;
}
int64_t GetUserSwitch(Engine& engine, uint32_t, int64_t) {
    return engine.files.scriptSwitch;
}
int64_t GetSaveMode(Engine& engine, uint32_t, int64_t) {
    return engine.files.saveMode;
}
int64_t GetMenuCommand(Engine& engine, uint32_t, int64_t) {
    return engine.windows.lastMenuCommand;
}
int SetMenuCommand(Engine& engine, uint32_t, int64_t, int64_t value) {
    // Stored as given, with no range check.
    engine.windows.lastMenuCommand = value;
    return 0;
}

int64_t GetDropCount(Engine& engine, uint32_t, int64_t) {
    return engine.windows.dropCount;
}
int SetDropCount(Engine& engine, uint32_t, int64_t, int64_t value) {
    engine.windows.dropCount = static_cast<int32_t>(value);  // the low 32 bits
    return 0;
}
// Dropped file e. An index at or beyond DROPCOUNT is a script error; a count assigned beyond
// the names held reads the missing names as empty texts.
int GetDropFile(Engine& engine, uint32_t, int64_t e, TextBuffer& out) {
    const WindowState& w = engine.windows;
    if (e < 0 || e >= w.dropCount) return ScriptError(engine, kErrSubscriptRange, true);
    // An element below DROPCOUNT but past the names held writes nothing and reads as an empty
    // text.
    if (static_cast<uint64_t>(e) < w.dropFiles.size()) out.assign(w.dropFiles[static_cast<size_t>(e)]);
    return 0;
}

// The message record's text bytes and entry codes.
std::string& MessageBuffer(Engine& engine, uint32_t v) {
    // MESSAGETEXT selects the text bytes; every other number, in practice MESSAGETEXT2, selects
    // the entry codes.
    return v == SysVar("MESSAGETEXT") ? engine.core.messageText : engine.core.messageCodes;
}
int GetMessageBuffer(Engine& engine, uint32_t v, int64_t, TextBuffer& out) {
    out.assign(MessageBuffer(engine, v));
    return 0;
}
// The buffers hold 8192 bytes with the terminator: a longer text is cut on a character
// boundary rather than written past them.
int SetMessageBuffer(Engine& engine, uint32_t v, std::string_view text) {
    // For example, a 9000-byte text keeps at most 8191 bytes, and fewer when byte 8191 would split
    // a double-byte character.
    MessageBuffer(engine, v).assign(text.substr(0, SjisCutLength(text, kMessageBufferBytes - 1)));
    return 0;
}
int64_t GetVarCount2(Engine& engine, uint32_t, int64_t) {
    return engine.vm.varCount2;
}
int64_t GetTaskCount(Engine& engine, uint32_t, int64_t) {
    const TreeItem* root = engine.trees.tasks.root.get();
    // With no root the count is 0; only the root's direct children are counted.
    return root ? root->childCount : 0;
}
int GetChar(Engine&, uint32_t, int64_t e, TextBuffer& out) {
    // Only the low byte of e is used: e = 321 gives 321 & 255 = 65, a one-byte text.
    const char byte = static_cast<char>(e & 0xFF);
    if (byte != 0) out.assign(std::string_view(&byte, 1));  // byte 0 ends the text at once
    return 0;
}
int GetFolder(Engine& engine, uint32_t v, int64_t, TextBuffer& out) {
    const CoreState& core = engine.core;
    // Any other number reads the documents folder; every folder is converted from UTF-8 to CP932.
    const std::string& folder = v == SysVar("GAMEFOLDER")      ? core.gameFolder
                                : v == SysVar("PROJECTFOLDER") ? core.projectFolder
                                : v == SysVar("APPDATAFOLDER") ? core.appDataFolder
                                                               : core.documentsFolder;
    out.assign(Utf8ToCp932(folder));
    return 0;
}
int GetSaveFolder(Engine& engine, uint32_t, int64_t, TextBuffer& out) {
    out.assign(engine.files.saveFolder);  // already Shift-JIS
    return 0;
}
ObjectTree& TreeOf(Engine& engine, uint32_t v) {
    // Only MENUBASE reaches the default among the rows that use this function.
    switch (v) {
        case SysVar("LAYERBASE"):
            return engine.trees.layers;
        case SysVar("SOUNDBASE"):
            return engine.trees.sounds;
        case SysVar("TASKBASE"):
            return engine.trees.tasks;
        default:
            return engine.trees.menus;
    }
}
int GetBasePath(Engine& engine, uint32_t v, int64_t, TextBuffer& out) {
    out.assign(TreeOf(engine, v).basePath);
    return 0;
}
int SetBasePath(Engine& engine, uint32_t v, std::string_view text) {
    // Only LAYERBASE and MENUBASE have this setter; SOUNDBASE and TASKBASE are read-only.
    TreeOf(engine, v).basePath.assign(text.substr(0, SjisCutLength(text, kMaxBasePath)));
    return 0;
}
int64_t GetMouse(Engine& engine, uint32_t v, int64_t) {
    // MOUSEX (two numbers): x of window 0, then MOUSEX1 to MOUSEX3; the same for y.
    static_assert(SysVar("MOUSEX3") == SysVarLast("MOUSEX") + 3 && SysVar("MOUSEY3") == SysVarLast("MOUSEY") + 3);
    // MOUSEX covers two numbers, base and base + 1, and both read window 0; MOUSEX1 is base + 2,
    // so window = v - base - 1 = 1, and MOUSEX3 reaches window 3. The x or y choice relies on
    // every MOUSEY number lying above the MOUSEX ones.
    const bool y = v >= SysVar("MOUSEY");
    const uint32_t base = y ? SysVar("MOUSEY") : SysVar("MOUSEX");
    const size_t window = v <= base + 1 ? 0 : v - base - 1;
    const WindowRecord& w = engine.windows.records[window];
    return y ? w.cursorY : w.cursorX;
}
// --- input ---------------------------------------------------------------------------------
// Joystick j's codes start at 384 + 36 j: up, down, left, right, then buttons 1 to 32.
int JoystickCode(int64_t j, int k) {
    // For example, j = 2 and k = 5 give kCodeJoystickBase + 72 + 5. A joystick outside 0 to
    // kJoystickSlots - 1 gives -1, which callers treat as no code.
    return j >= 0 && j < kJoystickSlots ? kCodeJoystickBase + 36 * static_cast<int>(j) + k : -1;
}
int JoystickButtonCode(int64_t e) {
    // e is split into a joystick (e / kJoystickButtons) and a button (the remainder), placed 4
    // codes past that joystick's directions. With 32 buttons, e = 70 gives joystick 2, button
    // index 6 and k = 10.
    return e >= 0 && e < kJoystickSlots * kJoystickButtons
               ? JoystickCode(e / kJoystickButtons, 4 + static_cast<int>(e % kJoystickButtons))
               : -1;
}
int KeyTableCode(const Engine& engine, uint32_t k) {
    return engine.vm.declarations.keyCodes[k];
}

// The input code behind counter variable v at element e: INPUT (e is the code), a key of the
// key code table (KEY_), a joystick direction (JOYUP to JOYRIGHT, e the joystick) or a
// joystick button (JOYBUTTON, e = 32 joystick + button). -1 when the element names no code.
static_assert(SysVar("JOYRIGHT") == SysVar("JOYUP") + 3 && SysVar("JOYBUTTON") == SysVar("JOYRIGHT") + 1 &&
              SysVar("JOYUP") == SysVarLast("KEY_") + 1);
int CounterCode(const Engine& engine, uint32_t v, int64_t e) {
    // Element 0 and elements at or past kInputCodes name no code.
    if (v == SysVar("INPUT")) return e >= 1 && e < kInputCodes ? static_cast<int>(e) : -1;
    // The rows are asserted contiguous in the order KEY_, JOYUP to JOYRIGHT, JOYBUTTON, so these
    // upper-bound tests pick the run; a key's offset from KEY_ indexes the declared key code
    // table.
    if (v <= SysVarLast("KEY_")) return KeyTableCode(engine, v - SysVar("KEY_"));
    if (v <= SysVar("JOYRIGHT")) return JoystickCode(e, static_cast<int>(v - SysVar("JOYUP")));
    return JoystickButtonCode(e);
}
// The same for the press-count variables: keys (KEYPRESS_ and the number past it), joystick
// directions (JOYUPPRESS to JOYRIGHTPRESS), joystick buttons (JOYBUTTONPRESS).
static_assert(SysVar("JOYRIGHTPRESS") == SysVar("JOYUPPRESS") + 3 &&
              SysVar("JOYBUTTONPRESS") == SysVar("JOYRIGHTPRESS") + 1 &&
              SysVar("JOYUPPRESS") == SysVarLast("KEYPRESS_") + 2);
int PressCode(const Engine& engine, uint32_t v, int64_t e) {
    // The + 1 includes the extra number just past the KEYPRESS_ run, which also maps through the
    // key table by its offset.
    if (v <= SysVarLast("KEYPRESS_") + 1u) return KeyTableCode(engine, v - SysVar("KEYPRESS_"));
    if (v <= SysVar("JOYRIGHTPRESS")) return JoystickCode(e, static_cast<int>(v - SysVar("JOYUPPRESS")));
    return JoystickButtonCode(e);
}

int64_t GetCounter(Engine& engine, uint32_t v, int64_t e) {
    const int code = CounterCode(engine, v, e);
    // A number or element that names no code reads 0.
    return code < 0 ? 0 : engine.input.counter[static_cast<size_t>(code)];
}
// A script's counter value is kept only when its sign fits the key's phase. INPUT[0] takes no
// value.
int SetCounter(Engine& engine, uint32_t v, int64_t e, int64_t value) {
    // Any other element naming no code is accepted and ignored, with no error.
    if (v == SysVar("INPUT") && e < 1) return ScriptError(engine, kErrReadOnly, true);
    const int code = CounterCode(engine, v, e);
    if (code >= 0) GuardedCounterWrite(engine.input, code, value);
    return 0;
}
int64_t GetPressCount(Engine& engine, uint32_t v, int64_t e) {
    if (v == SysVarLast("KEYPRESS_") + 1u) return 0;  // one past the last key: stores are taken, reads give 0
    const int code = PressCode(engine, v, e);
    return code < 0 ? 0 : engine.input.pressCount[static_cast<size_t>(code)];
}
int SetPressCount(Engine& engine, uint32_t v, int64_t e, int64_t value) {
    const int code = PressCode(engine, v, e);
    // Written directly, with no phase check, unlike the counters.
    if (code >= 0) engine.input.pressCount[static_cast<size_t>(code)] = value;
    return 0;
}
int64_t GetLastInput(Engine& engine, uint32_t v, int64_t) {
    // Only LASTKEY and LASTBUTTON use this function; anything not LASTKEY reads the last mouse
    // button.
    return v == SysVar("LASTKEY") ? engine.input.lastKeyDown : engine.input.lastMouseButton;
}
int SetLastInput(Engine& engine, uint32_t v, int64_t, int64_t value) {
    (v == SysVar("LASTKEY") ? engine.input.lastKeyDown : engine.input.lastMouseButton) = static_cast<int32_t>(value);
    return 0;
}
int64_t GetKeyCode(Engine& engine, uint32_t v, int64_t) {
    // A number's offset from KEYCODE_ indexes the same table that KEY_ and KEYPRESS_ read through.
    return engine.vm.declarations.keyCodes[v - SysVar("KEYCODE_")];
}
// The codes themselves; an element beyond the sixteen joysticks reads 0.
int64_t GetJoystickDirectionCode(Engine&, uint32_t v, int64_t e) {
    static_assert(SysVar("JOYRIGHTCODE") == SysVar("JOYUPCODE") + 3);
    // The max turns the -1 of an out-of-range joystick into 0.
    return std::max(JoystickCode(e, static_cast<int>(v - SysVar("JOYUPCODE"))), 0);
}
int64_t GetJoystickButtonCode(Engine&, uint32_t, int64_t e) {
    return std::max(JoystickButtonCode(e), 0);
}

int64_t GetSlotInt(Engine& engine, uint32_t v, int64_t e) {
    const CallSlot* s = CallSlotOf(engine, v, e);
    if (!s) return 0;
    // The PARAMSET, RESULTSET and start rows whose field is Present read the presence flag; the
    // others read the integer.
    return CallSlotField(v) == SlotField::Present ? s->present : s->i;
}
double GetSlotFloat(Engine& engine, uint32_t v, int64_t e) {
    const CallSlot* s = CallSlotOf(engine, v, e);
    // A slot that cannot be resolved reads 0.0.
    return s ? s->f : 0.0;
}
int GetSlotText(Engine& engine, uint32_t v, int64_t e, TextBuffer& out) {
    if (const CallSlot* s = CallSlotOf(engine, v, e)) out.assign(s->text);
    return 0;
}
// The loop count of the task the scheduler is running now.
int64_t GetLoopCount(Engine& engine, uint32_t, int64_t) { return LoopCountOf(engine.vm.exec.currentTask); }
int GetTaskName(Engine& engine, uint32_t, int64_t, TextBuffer& out) {
    // Outside a running task the text stays empty.
    if (const TreeItem* node = engine.vm.exec.currentTaskNode) out.assign(node->name);
    return 0;
}

// One entry per row, in the same order as lang::kSystemVariables and with the same names,
// including the descriptive name of the row just past the last key. A row added, moved or renamed
// there needs the same change here, or the build fails.
constexpr Accessors kAccessors[] = {
    Int("DATETIME", GetDateTime),
    Int("TIMER", GetTimer),
    Int("OSVERSION", GetOsVersion),
    Int("DXVERSION", GetDxVersion),
    Int("SOUNDON", GetSoundOn),
    Int("MEMTOTAL", GetMemory),
    Int("MEMLOAD", GetMemory),
    Int("MEMFREE", GetMemory),
    Int("FOLDERREADONLY", GetFolderReadOnly),
    Float("PI", GetPi),
    Int("DEBUGMODE", GetDebugMode),
    Text("ARGS", GetArgs),
    Int("ARGCOUNT", GetArgCount),
    Text("DROPFILES", GetDropFile),
    Int("DROPCOUNT", GetDropCount, SetDropCount),
    Int("LOOPCOUNT", GetLoopCount),
    Int("MAXSLOT", GetMaxSlot),
    Int("PARAMINT", GetSlotInt),
    Float("PARAMFLOAT", GetSlotFloat),
    Text("PARAMTEXT", GetSlotText),
    Int("PARAMSET", GetSlotInt),
    Int("RESULTINT", GetSlotInt),
    Float("RESULTFLOAT", GetSlotFloat),
    Text("RESULTTEXT", GetSlotText),
    Int("RESULTSET", GetSlotInt),
    Int("STARTINT", GetSlotInt),
    Float("STARTFLOAT", GetSlotFloat),
    Text("STARTTEXT", GetSlotText),
    Text("GAMEFOLDER", GetFolder),
    Text("PROJECTFOLDER", GetFolder),
    Text("SAVEFOLDER", GetSaveFolder),
    Text("APPDATAFOLDER", GetFolder),
    Text("DOCUMENTSFOLDER", GetFolder),
    Int("FORMATVERSION", GetFormatVersion),
    Int("TICKCOUNT", GetTickCount),
    Int("PASSCOUNT", GetPassCount),
    Int("TIMER1", GetTimer1),
    Int("SAVEMODE", GetSaveMode),
    Int("DESKTOPDEPTH", GetDesktop),
    Int("DESKTOPWIDTH", GetDesktop),
    Int("DESKTOPHEIGHT", GetDesktop),
    Int("MAXCLICKED", GetWindowRequest, SetWindowRequest),
    Int("MINCLICKED", GetWindowRequest, SetWindowRequest),
    Int("CLOSECLICKED", GetWindowRequest, SetWindowRequest),
    Int("TITLEDBLCLICKED", GetWindowRequest, SetWindowRequest),
    Int("USERSWITCH", GetUserSwitch),
    Text("MESSAGETEXT", GetMessageBuffer, SetMessageBuffer),
    Text("MESSAGETEXT2", GetMessageBuffer, SetMessageBuffer),
    Int("VARCOUNT2", GetVarCount2),
    Text("TASKNAME", GetTaskName),
    Int("TASKCOUNT", GetTaskCount),
    Text("CHAR", GetChar),
    Text("LAYERBASE", GetBasePath, SetBasePath),
    Text("SOUNDBASE", GetBasePath),
    Text("TASKBASE", GetBasePath),
    Text("MENUBASE", GetBasePath, SetBasePath),
    Int("MENUCOMMAND", GetMenuCommand, SetMenuCommand),
    Int("MOUSEX", GetMouse),
    Int("MOUSEX1", GetMouse),
    Int("MOUSEX2", GetMouse),
    Int("MOUSEX3", GetMouse),
    Int("MOUSEY", GetMouse),
    Int("MOUSEY1", GetMouse),
    Int("MOUSEY2", GetMouse),
    Int("MOUSEY3", GetMouse),
    Int("INPUT", GetCounter, SetCounter),
    Int("LASTKEY", GetLastInput, SetLastInput),
    Int("LASTBUTTON", GetLastInput, SetLastInput),
    Int("KEY_", GetCounter, SetCounter),
    Int("JOYUP", GetCounter, SetCounter),
    Int("JOYDOWN", GetCounter, SetCounter),
    Int("JOYLEFT", GetCounter, SetCounter),
    Int("JOYRIGHT", GetCounter, SetCounter),
    Int("JOYBUTTON", GetCounter, SetCounter),
    Int("KEYPRESS_", GetPressCount, SetPressCount),
    Int("key press count past the last key", GetPressCount, SetPressCount),
    Int("JOYUPPRESS", GetPressCount, SetPressCount),
    Int("JOYDOWNPRESS", GetPressCount, SetPressCount),
    Int("JOYLEFTPRESS", GetPressCount, SetPressCount),
    Int("JOYRIGHTPRESS", GetPressCount, SetPressCount),
    Int("JOYBUTTONPRESS", GetPressCount, SetPressCount),
    Int("KEYCODE_", GetKeyCode),
    Int("JOYUPCODE", GetJoystickDirectionCode),
    Int("JOYDOWNCODE", GetJoystickDirectionCode),
    Int("JOYLEFTCODE", GetJoystickDirectionCode),
    Int("JOYRIGHTCODE", GetJoystickDirectionCode),
    Int("JOYBUTTONCODE", GetJoystickButtonCode),
};

// SystemVariableInfo casts a row's ValueType to VariableType, which relies on these codes being
// equal.
static_assert(kVarInt == static_cast<uint8_t>(lang::ValueType::Int) &&
              kVarFloat == static_cast<uint8_t>(lang::ValueType::Float) &&
              kVarText == static_cast<uint8_t>(lang::ValueType::Text));

// One accessor entry per row, in row order; a getter of the row's type; a setter exactly on
// the writable rows, of the row's type.
constexpr bool AccessorsMatchRows() {
    // A row count that differs from the entry count fails the build.
    if (std::size(kAccessors) != lang::kSystemVariableRows) return false;
    for (size_t k = 0; k < std::size(kAccessors); ++k) {
        const Accessors& a = kAccessors[k];
        const lang::SystemVariableRow& row = lang::kSystemVariables[k];
        if (a.row != row.name) return false;
        // Exactly one getter must be set, and it must be of the row's type.
        const bool typed = row.type == lang::ValueType::Int     ? a.getInt && !a.getFloat && !a.getText
                           : row.type == lang::ValueType::Float ? a.getFloat && !a.getInt && !a.getText
                                                                : a.getText && !a.getInt && !a.getFloat;
        if (!typed) return false;
        // A setter must be present exactly when the row is writable.
        if ((a.setInt || a.setText) != row.writable) return false;
        if ((a.setInt && row.type != lang::ValueType::Int) || (a.setText && row.type != lang::ValueType::Text))
            return false;
    }
    return true;
}
static_assert(AccessorsMatchRows(), "system variable accessors out of step with their rows");

// Marks a number with no row, so the row indexes must stay below 255.
constexpr uint8_t kUnlisted = 0xFF;
static_assert(lang::kSystemVariableRows < kUnlisted, "row indexes fit a byte");

// Row index of every number 0 to 999 (kUnlisted for numbers without one).
constexpr std::array<uint8_t, kSystemVariableCount> BuildIndex() {
    // Each row covers its numbers from first to last; a number claimed by two rows would take the
    // later one.
    std::array<uint8_t, kSystemVariableCount> index{};
    index.fill(kUnlisted);
    for (size_t k = 0; k < lang::kSystemVariableRows; ++k)
        for (uint32_t v = lang::kSystemVariables[k].first; v <= lang::kSystemVariables[k].last; ++v)
            index[v] = static_cast<uint8_t>(k);
    return index;
}
constexpr auto kIndex = BuildIndex();

const Accessors* Lookup(uint32_t v) {
    // Numbers of 1000 and above, and unlisted ones, give null: callers then read 0 or an empty
    // text, or report read-only.
    if (v >= kSystemVariableCount || kIndex[v] == kUnlisted) return nullptr;
    return &kAccessors[kIndex[v]];
}

}  // namespace

const CallSlot* CallSlotOf(const Engine& engine, uint32_t v, int64_t e) {
    // Slots are resolved against the task the scheduler is running now.
    return CallSlotOf(engine.vm.exec.currentTask, v, e);
}

SystemVariableFacts SystemVariableInfo(uint32_t v) {
    // A number without a row gives default-constructed facts.
    if (v >= kSystemVariableCount || kIndex[v] == kUnlisted) return {};
    const lang::SystemVariableRow& row = lang::kSystemVariables[kIndex[v]];
    return {row.name, static_cast<VariableType>(row.type), row.writable};
}

bool SystemVariableIsPure(uint32_t v) {
    // These reads depend only on the running task's call slots and loop count, or are constants,
    // never on clocks, input or windows.
    static_assert(SysVar("STARTTEXT") > SysVar("PARAMINT") && SysVar("STARTTEXT") - SysVar("PARAMINT") == 10,
                  "the call and start slots are one run");
    return (v >= SysVar("PARAMINT") && v <= SysVar("STARTTEXT")) || v == SysVar("LOOPCOUNT") || v == SysVar("PI") ||
           v == SysVar("MAXSLOT") || v == SysVar("FORMATVERSION");
}

int64_t GetSystemInt(Engine& engine, uint32_t v, int64_t e) {
    const Accessors* s = Lookup(v);
    if (!s) return 0;
    if (s->getInt) return s->getInt(engine, v, e);
    // A floating row read as an integer is truncated, so PI reads 3.
    if (s->getFloat) return TruncateToInt64(s->getFloat(engine, v, e));
    // A text row read as a number gives 0.
    return 0;  // a text
}

double GetSystemFloat(Engine& engine, uint32_t v, int64_t e) {
    const Accessors* s = Lookup(v);
    if (!s) return 0;
    if (s->getFloat) return s->getFloat(engine, v, e);
    // An integer row read as floating is converted to double.
    if (s->getInt) return static_cast<double>(s->getInt(engine, v, e));
    return 0;
}

int GetSystemText(Engine& engine, uint32_t v, int64_t e, TextBuffer& out) {
    // Cleared first, so a getter that writes nothing, or a number with no text getter, leaves an
    // empty text.
    out.clear();
    const Accessors* s = Lookup(v);
    if (!s || !s->getText) return 0;
    return s->getText(engine, v, e, out);
}

int SetSystemInt(Engine& engine, uint32_t v, int64_t e, int64_t value) {
    const Accessors* s = Lookup(v);
    // A number with no row, or a row without an integer setter, reports read-only, and that report
    // is the result.
    if (!s || !s->setInt) return ScriptError(engine, kErrReadOnly, true);
    return s->setInt(engine, v, e, value);
}

int SetSystemText(Engine& engine, uint32_t v, std::string_view text) {
    const Accessors* s = Lookup(v);
    // The same rule applies to texts: no text setter is a read-only error.
    if (!s || !s->setText) return ScriptError(engine, kErrReadOnly, true);
    return s->setText(engine, v, text);
}

}  // namespace kr
