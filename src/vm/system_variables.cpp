#include "vm/system_variables.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/engine.h"
#include "vm/script_task.h"
#include "platform/system.h"
#include "text/sjis.h"
#include "vm/errors.h"
#include "vm/expression.h"
#include "vm/script_format.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr int kErrReadOnly = 101150;
constexpr size_t kMaxBasePath = 255;

using IntGetter = int64_t (*)(Engine& engine, uint32_t v, int64_t e);
using FloatGetter = double (*)(Engine& engine, uint32_t v, int64_t e);
using TextGetter = int (*)(Engine& engine, uint32_t v, int64_t e, TextBuffer& out);
using IntSetter = int (*)(Engine& engine, uint32_t v, int64_t e, int64_t value);
using TextSetter = int (*)(Engine& engine, uint32_t v, std::string_view text);

// One run of numbers sharing a name, a type, a getter and (when writable) a setter. An entry
// without a getter is one whose data belongs to a subsystem that does not exist yet: it reads
// 0, 0.0 or the empty text; if writable, a store is accepted and dropped (unless its setter
// refuses it).
struct SystemVariable {
    uint16_t first, last;
    std::string_view name;
    VariableType type;
    bool writable;
    IntGetter getInt = nullptr;
    FloatGetter getFloat = nullptr;
    TextGetter getText = nullptr;
    IntSetter setInt = nullptr;
    TextSetter setText = nullptr;
};

constexpr SystemVariable Int(uint16_t first, uint16_t last, std::string_view name, IntGetter get,
                             IntSetter set = nullptr) {
    return {first, last, name, kVarInt, set != nullptr, get, nullptr, nullptr, set, nullptr};
}
constexpr SystemVariable Float(uint16_t v, std::string_view name, FloatGetter get) {
    return {v, v, name, kVarFloat, false, nullptr, get, nullptr, nullptr, nullptr};
}
constexpr SystemVariable Text(uint16_t v, std::string_view name, TextGetter get, TextSetter set = nullptr) {
    return {v, v, name, kVarText, set != nullptr, nullptr, nullptr, get, nullptr, set};
}
// Not available yet: the data lives in a subsystem still to come.
enum class Access : uint8_t { ReadOnly, Writable };
constexpr SystemVariable Pending(uint16_t first, uint16_t last, std::string_view name, VariableType type,
                                 Access access, IntSetter set = nullptr) {
    return {first, last, name, type, access == Access::Writable, nullptr, nullptr, nullptr, set, nullptr};
}

// --- getters and setters ---------------------------------------------------------------------

int64_t TimeField(const LocalTime& t, int64_t field) {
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
int64_t GetDateTime(Engine& engine, uint32_t, int64_t e) {
    if (e >= 0 && e < 8) return TimeField(CurrentLocalTime(), e);
    if (e >= 8 && e < 16) return TimeField(engine.core.startTime, e - 8);
    return 0;
}

// Script timer k (0 to 3), in 32-bit millisecond arithmetic. The timers run from start-up;
// their run switches arrive with the window commands.
int64_t ScriptTimer(Engine& engine, int k) {
    return static_cast<uint32_t>(engine.platform.ticks() - engine.core.timerBase[static_cast<size_t>(k)]);
}
int64_t GetTimer(Engine& engine, uint32_t, int64_t e) {
    if (e == 0) return engine.platform.ticks();
    if (e >= 1 && e <= 4) return ScriptTimer(engine, static_cast<int>(e - 1));
    return 0;
}
int64_t GetTimer1(Engine& engine, uint32_t, int64_t) {
    return ScriptTimer(engine, 0);
}

int64_t GetOsVersion(Engine& engine, uint32_t, int64_t) {
    return engine.core.osVersionCode;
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
    return static_cast<int64_t>(std::min<size_t>(engine.options.gameArgs.size(), 8));
}
int GetArgs(Engine& engine, uint32_t, int64_t e, TextBuffer& out) {
    const auto& args = engine.core.commandArgs;
    if (e >= 0 && static_cast<uint64_t>(e) < args.size())
        out.assign(Utf8ToCp932(args[static_cast<size_t>(e)]));
    return 0;
}
int64_t GetMaxSlot(Engine&, uint32_t, int64_t) {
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
    return v == 92 ? d.depth : v == 93 ? d.width : d.height;
}
int64_t GetCloseClicked(Engine& engine, uint32_t, int64_t) {
    return engine.windows.closeClicked ? 1 : 0;
}
int SetCloseClicked(Engine& engine, uint32_t, int64_t, int64_t value) {
    engine.windows.closeClicked = (value & 0xFF) != 0;  // a byte flag
    return 0;
}
int64_t GetVarCount2(Engine& engine, uint32_t, int64_t) {
    return engine.vm.varCount2;
}
int64_t GetTaskCount(Engine& engine, uint32_t, int64_t) {
    const TreeItem* root = engine.trees.tasks.root.get();
    return root ? root->childCount : 0;
}
int GetChar(Engine&, uint32_t, int64_t e, TextBuffer& out) {
    const char byte = static_cast<char>(e & 0xFF);
    if (byte != 0) out.assign(std::string_view(&byte, 1));  // byte 0 ends the text at once
    return 0;
}
int GetFolder(Engine& engine, uint32_t v, int64_t, TextBuffer& out) {
    const CoreState& core = engine.core;
    out.assign(Utf8ToCp932(v == 81 ? core.gameFolder : v == 84 ? core.appDataFolder : core.documentsFolder));
    return 0;
}
ObjectTree& TreeOf(Engine& engine, uint32_t v) {
    switch (v) {
        case 106:
            return engine.trees.layers;
        case 107:
            return engine.trees.sounds;
        case 108:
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
    TreeOf(engine, v).basePath.assign(text.substr(0, SjisCutLength(text, kMaxBasePath)));
    return 0;
}
int64_t GetMouse(Engine& engine, uint32_t v, int64_t) {
    // 111 and 112: x of window 0; 113 to 115: x of windows 1 to 3; 116 to 120 the same for y.
    const bool y = v >= 116;
    const uint32_t base = y ? 116 : 111;
    const size_t window = v <= base + 1 ? 0 : v - base - 1;
    const WindowRecord& w = engine.windows.records[window];
    return y ? w.cursorY : w.cursorX;
}
// INPUT accepts a value for input codes 1 and up only.
int DropInputStore(Engine& engine, uint32_t, int64_t e, int64_t) {
    return e >= 1 ? 0 : ScriptError(engine, kErrReadOnly, true);
}
int64_t GetKeyCode(Engine& engine, uint32_t v, int64_t) {
    return engine.vm.declarations.keyCodes[v - 393];
}
// Joystick j's codes start at 384 + 36 j: four directions, then its buttons.
int64_t GetJoystickDirectionCode(Engine&, uint32_t v, int64_t e) {
    return static_cast<int64_t>(384 + 36 * static_cast<uint64_t>(e) + (v - 521));
}
int64_t GetJoystickButtonCode(Engine&, uint32_t, int64_t e) {
    const uint64_t u = static_cast<uint64_t>(e);
    return static_cast<int64_t>(388 + 36 * (u / 32) + u % 32);
}

// The running task's call slots: parameters (50-53) and results (54-57) of its current call
// level, start parameters (58-60).
const CallSlot* TaskSlot(Engine& engine, uint32_t v, int64_t e) {
    const ScriptTask* t = engine.vm.exec.currentTask;
    if (!t || e < 1 || e > 10) return nullptr;
    size_t level = static_cast<size_t>(std::clamp(t->callDepth, 0, kNestingLevels - 1));
    if (v <= 53) return &t->callParams[level][static_cast<size_t>(e)];
    if (v <= 57) return &t->callResults[level][static_cast<size_t>(e)];
    return &t->startParams[static_cast<size_t>(e)];
}
int64_t GetSlotInt(Engine& engine, uint32_t v, int64_t e) {
    const CallSlot* s = TaskSlot(engine, v, e);
    if (!s) return 0;
    return (v == 53 || v == 57) ? s->present : s->i;
}
double GetSlotFloat(Engine& engine, uint32_t v, int64_t e) {
    const CallSlot* s = TaskSlot(engine, v, e);
    return s ? s->f : 0.0;
}
int GetSlotText(Engine& engine, uint32_t v, int64_t e, TextBuffer& out) {
    if (const CallSlot* s = TaskSlot(engine, v, e)) out.assign(s->text);
    return 0;
}
int64_t GetLoopCount(Engine& engine, uint32_t, int64_t) {
    const ScriptTask* t = engine.vm.exec.currentTask;
    if (!t || t->loopDepth <= 0) return 0;
    return t->loopCounter[static_cast<size_t>(t->loopDepth - 1)];
}
int GetTaskName(Engine& engine, uint32_t, int64_t, TextBuffer& out) {
    if (const TreeItem* node = engine.vm.exec.currentTaskNode) out.assign(node->name);
    return 0;
}

constexpr auto RO = Access::ReadOnly;
constexpr auto RW = Access::Writable;

constexpr SystemVariable kSystemVariables[] = {
    Int(0, 0, "DATETIME", GetDateTime),
    Int(1, 1, "TIMER", GetTimer),
    Int(2, 2, "OSVERSION", GetOsVersion),
    Pending(3, 3, "DXVERSION", kVarInt, RO),
    Pending(4, 4, "SOUNDON", kVarInt, RO),
    Pending(5, 5, "MEMTOTAL", kVarInt, RO),
    Pending(6, 6, "MEMLOAD", kVarInt, RO),
    Pending(7, 7, "MEMFREE", kVarInt, RO),
    Int(9, 9, "FOLDERREADONLY", GetFolderReadOnly),
    Float(10, "PI", GetPi),
    Int(11, 11, "DEBUGMODE", GetDebugMode),
    Text(12, "ARGS", GetArgs),
    Int(13, 13, "ARGCOUNT", GetArgCount),
    Pending(14, 14, "DROPFILES", kVarText, RO),
    Pending(15, 15, "DROPCOUNT", kVarInt, RW),
    Int(48, 48, "LOOPCOUNT", GetLoopCount),
    Int(49, 49, "MAXSLOT", GetMaxSlot),
    Int(50, 50, "PARAMINT", GetSlotInt),
    Float(51, "PARAMFLOAT", GetSlotFloat),
    Text(52, "PARAMTEXT", GetSlotText),
    Int(53, 53, "PARAMSET", GetSlotInt),
    Int(54, 54, "RESULTINT", GetSlotInt),
    Float(55, "RESULTFLOAT", GetSlotFloat),
    Text(56, "RESULTTEXT", GetSlotText),
    Int(57, 57, "RESULTSET", GetSlotInt),
    Int(58, 58, "STARTINT", GetSlotInt),
    Float(59, "STARTFLOAT", GetSlotFloat),
    Text(60, "STARTTEXT", GetSlotText),
    Text(81, "GAMEFOLDER", GetFolder),
    Pending(82, 82, "PROJECTFOLDER", kVarText, RO),
    Pending(83, 83, "SAVEFOLDER", kVarText, RO),
    Text(84, "APPDATAFOLDER", GetFolder),
    Text(85, "DOCUMENTSFOLDER", GetFolder),
    Int(86, 86, "FORMATVERSION", GetFormatVersion),
    Int(87, 87, "TICKCOUNT", GetTickCount),
    Int(88, 88, "PASSCOUNT", GetPassCount),
    Int(89, 89, "TIMER1", GetTimer1),
    Pending(90, 90, "SAVEMODE", kVarInt, RO),
    Int(92, 92, "DESKTOPDEPTH", GetDesktop),
    Int(93, 93, "DESKTOPWIDTH", GetDesktop),
    Int(94, 94, "DESKTOPHEIGHT", GetDesktop),
    Pending(95, 95, "MAXCLICKED", kVarInt, RW),
    Pending(96, 96, "MINCLICKED", kVarInt, RW),
    Int(97, 97, "CLOSECLICKED", GetCloseClicked, SetCloseClicked),
    Pending(98, 98, "TITLEDBLCLICKED", kVarInt, RW),
    Pending(99, 99, "USERSWITCH", kVarInt, RO),
    Pending(100, 100, "MESSAGETEXT", kVarText, RW),
    Pending(101, 101, "MESSAGETEXT2", kVarText, RW),
    Int(102, 102, "VARCOUNT2", GetVarCount2),
    Text(103, "TASKNAME", GetTaskName),
    Int(104, 104, "TASKCOUNT", GetTaskCount),
    Text(105, "CHAR", GetChar),
    Text(106, "LAYERBASE", GetBasePath, SetBasePath),
    Text(107, "SOUNDBASE", GetBasePath),
    Text(108, "TASKBASE", GetBasePath),
    Text(109, "MENUBASE", GetBasePath, SetBasePath),
    Pending(110, 110, "MENUCOMMAND", kVarInt, RW),
    Int(111, 112, "MOUSEX", GetMouse),
    Int(113, 113, "MOUSEX1", GetMouse),
    Int(114, 114, "MOUSEX2", GetMouse),
    Int(115, 115, "MOUSEX3", GetMouse),
    Int(116, 117, "MOUSEY", GetMouse),
    Int(118, 118, "MOUSEY1", GetMouse),
    Int(119, 119, "MOUSEY2", GetMouse),
    Int(120, 120, "MOUSEY3", GetMouse),
    Pending(122, 122, "INPUT", kVarInt, RW, DropInputStore),
    Pending(123, 123, "LASTKEY", kVarInt, RW),
    Pending(124, 124, "LASTBUTTON", kVarInt, RW),
    Pending(125, 253, "key counters", kVarInt, RW),
    Pending(254, 257, "joystick direction counters", kVarInt, RW),
    Pending(258, 258, "joystick button counters", kVarInt, RW),
    Pending(259, 387, "key press counts", kVarInt, RW),
    Pending(388, 391, "joystick direction press counts", kVarInt, RW),
    Pending(392, 392, "joystick button press counts", kVarInt, RW),
    Int(393, 520, "key codes", GetKeyCode),
    Int(521, 524, "joystick direction codes", GetJoystickDirectionCode),
    Int(525, 525, "joystick button codes", GetJoystickButtonCode),
};

constexpr uint8_t kUnlisted = 0xFF;
static_assert(std::size(kSystemVariables) < kUnlisted, "entry indexes fit a byte");

// Entry index of every number 0 to 999 (kUnlisted for numbers without one).
constexpr std::array<uint8_t, kSystemVariableCount> BuildIndex() {
    std::array<uint8_t, kSystemVariableCount> index{};
    index.fill(kUnlisted);
    for (size_t k = 0; k < std::size(kSystemVariables); ++k)
        for (uint32_t v = kSystemVariables[k].first; v <= kSystemVariables[k].last; ++v)
            index[v] = static_cast<uint8_t>(k);
    return index;
}
constexpr auto kIndex = BuildIndex();

constexpr bool TableConsistent() {
    for (size_t k = 0; k < std::size(kSystemVariables); ++k) {
        const SystemVariable& s = kSystemVariables[k];
        if (s.first > s.last || s.last >= kSystemVariableCount) return false;
        if (k > 0 && s.first <= kSystemVariables[k - 1].last) return false;  // ascending, no overlap
        // A getter only of the entry's own type; a setter only on a writable entry.
        if ((s.getInt && s.type != kVarInt) || (s.getFloat && s.type != kVarFloat) ||
            (s.getText && s.type != kVarText))
            return false;
        if ((s.setInt || s.setText) && !s.writable) return false;
        if (s.setText && s.type != kVarText) return false;
        if (s.setInt && s.type != kVarInt) return false;
    }
    return true;
}
static_assert(TableConsistent(), "system variable table out of order or inconsistent");

const SystemVariable* Lookup(uint32_t v) {
    if (v >= kSystemVariableCount || kIndex[v] == kUnlisted) return nullptr;
    return &kSystemVariables[kIndex[v]];
}

bool Available(const SystemVariable& s) {
    return s.getInt || s.getFloat || s.getText;
}

}  // namespace

SystemVariableFacts SystemVariableInfo(uint32_t v) {
    const SystemVariable* s = Lookup(v);
    if (!s) return {};
    return {s->name, s->type, s->writable, Available(*s)};
}

int64_t GetSystemInt(Engine& engine, uint32_t v, int64_t e) {
    const SystemVariable* s = Lookup(v);
    if (!s) return 0;
    if (s->getInt) return s->getInt(engine, v, e);
    if (s->getFloat) return TruncateToInt64(s->getFloat(engine, v, e));
    return 0;
}

double GetSystemFloat(Engine& engine, uint32_t v, int64_t e) {
    const SystemVariable* s = Lookup(v);
    if (!s) return 0;
    if (s->getFloat) return s->getFloat(engine, v, e);
    if (s->getInt) return static_cast<double>(s->getInt(engine, v, e));
    return 0;
}

int GetSystemText(Engine& engine, uint32_t v, int64_t e, TextBuffer& out) {
    out.clear();
    const SystemVariable* s = Lookup(v);
    if (!s || !s->getText) return 0;
    return s->getText(engine, v, e, out);
}

int SetSystemInt(Engine& engine, uint32_t v, int64_t e, int64_t value) {
    const SystemVariable* s = Lookup(v);
    if (!s || !s->writable || s->type != kVarInt) return ScriptError(engine, kErrReadOnly, true);
    return s->setInt ? s->setInt(engine, v, e, value) : 0;
}

int SetSystemText(Engine& engine, uint32_t v, std::string_view text) {
    const SystemVariable* s = Lookup(v);
    if (!s || !s->writable || s->type != kVarText) return ScriptError(engine, kErrReadOnly, true);
    return s->setText ? s->setText(engine, v, text) : 0;
}

}  // namespace kr
