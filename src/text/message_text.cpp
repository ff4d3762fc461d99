// The message record, its commands and the typing done by the message step.
#include "text/message_text.h"

#include <algorithm>

#include "core/sjis.h"
#include "engine/engine.h"
#include "graphics/layer.h"
#include "lang/commands.h"
#include "text/glyph.h"
#include "text/text_state.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "vm/script_format.h"
#include "vm/script_task.h"
#include "core/forbidden.h"

namespace kr {
namespace {

constexpr int kErrTooLong = 102000;
constexpr int kErrValueTooLong = 102030;
constexpr int kErrUnknownCode = 900010;
constexpr int kMaxEntries = msg::kCapacity - 1;  // the code string keeps its terminator
constexpr size_t kMaxValueBytes = 1024;

enum MsgSetArg {
    kSetLayer = lang::ArgId("MSGSET", "LAYER"),
    kSetMode = lang::ArgId("MSGSET", "MODE"),
    kSetKey1 = lang::ArgId("MSGSET", "KEY1"),
    kSetSkipKey1 = lang::ArgId("MSGSET", "SKIPKEY1"),
    kSetSpeed = lang::ArgId("MSGSET", "SPEED"),
    kSetNewLine = lang::ArgId("MSGSET", "NEWLINE"),
    kSetNewPage = lang::ArgId("MSGSET", "NEWPAGE"),
    kSetNewLine2 = lang::ArgId("MSGSET", "NEWLINE2"),
    kSetNewPage2 = lang::ArgId("MSGSET", "NEWPAGE2"),
    kSetClickWait = lang::ArgId("MSGSET", "CLICKWAIT"),
    kSetClear = lang::ArgId("MSGSET", "CLEAR"),
    kSetAutoNewLine = lang::ArgId("MSGSET", "AUTONEWLINE"),
    kSetAutoNewPage = lang::ArgId("MSGSET", "AUTONEWPAGE"),
    kSetAutoWait = lang::ArgId("MSGSET", "AUTOWAIT"),
};
// The key loop in MsgSetHandler reaches KEYn and SKIPKEYn by adding i to kSetKey1 and
// kSetSkipKey1, which relies on these IDs being consecutive.
static_assert(kSetKey1 + 4 == kSetSkipKey1, "the four keys and the four skip keys follow each other");

enum MsgGetArg {
    kGetMode = lang::ArgId("MSGGET", "MODE"),
    kGetX = lang::ArgId("MSGGET", "X"),
    kGetY = lang::ArgId("MSGGET", "Y"),
    kGetWaiting = lang::ArgId("MSGGET", "WAITING"),
    kGetAutoNewLine = lang::ArgId("MSGGET", "AUTONEWLINE"),
    kGetAutoNewPage = lang::ArgId("MSGGET", "AUTONEWPAGE"),
    kGetAutoWait = lang::ArgId("MSGGET", "AUTOWAIT"),
    kGetResult = lang::ArgId("MSGGET", "RESULT"),
};

MessageText& Record(Engine& engine) { return *engine.text.message; }

// Bytes and codes past the buffers' contents read as the zero terminator.
uint8_t TextByte(const Engine& engine, int64_t at) {
    const std::string& t = engine.core.messageText;
    return at >= 0 && static_cast<size_t>(at) < t.size() ? static_cast<uint8_t>(t[static_cast<size_t>(at)]) : 0;
}
char CodeAt(const Engine& engine, int64_t k) {
    const std::string& c = engine.core.messageCodes;
    return k >= 0 && static_cast<size_t>(k) < c.size() ? c[static_cast<size_t>(k)] : '\0';
}

// Appends one entry. `withSize` records the current cell size; a character entry also records
// its colours, style and delay. -1 after error 102000 once the entries are full.
int AppendEntry(Engine& engine, char code, bool withSize) {
    MessageText& m = Record(engine);
    // A full record reports the error and appends nothing; the entry count is unchanged.
    if (m.entryCount >= kMaxEntries) return ScriptError(engine, kErrTooLong, true);
    const auto k = static_cast<size_t>(m.entryCount);
    std::string& codes = engine.core.messageCodes;
    // Trimming to entryCount drops any codes left past the last entry, so the string's length
    // matches the entry count before the new code is pushed.
    codes.resize(k);
    codes.push_back(code);
    if (withSize) {
        m.cellWidth[k] = static_cast<uint16_t>(m.width);
        m.cellHeight[k] = static_cast<uint16_t>(m.height);
    }
    if (code == msg::kOneByte || code == msg::kTwoByte) {
        m.colourA[k] = m.colour;
        m.colourB[k] = m.colour2;
        m.gradientCode[k] = m.gradient;
        m.rotateCode[k] = m.rotate;
        m.boldFlag[k] = m.bold;
        // A one-byte character waits half as long as a two-byte one; speed 30 gives delays of 30
        // and 15 ticks. The clamp keeps the delay within the 16-bit field.
        const int32_t delay = code == msg::kTwoByte ? m.speed : m.speed / 2;
        m.delay[k] = static_cast<uint16_t>(std::clamp(delay, 0, 65535));
    }
    ++m.entryCount;
    return 0;
}

int CountCharacters(std::string_view text) {
    int n = 0;
    // Characters are counted the same way AppendCharacters walks them. For example, one ASCII byte
    // followed by a lead and trail byte counts as 2.
    for (size_t at = 0; at < text.size(); at += CharacterLength(text.substr(at))) ++n;
    return n;
}

// Appends `text` after the record's text: its bytes, then one entry per character.
int AppendCharacters(Engine& engine, std::string_view text) {
    MessageText& m = Record(engine);
    // The whole text is checked before anything is written, so a text that does not fit adds
    // neither bytes nor entries.
    if (m.entryCount + CountCharacters(text) > kMaxEntries) return ScriptError(engine, kErrTooLong, true);
    std::string& bytes = engine.core.messageText;
    // Stored bytes past textLength are dropped first, so the new text follows the recorded text
    // exactly.
    bytes.resize(static_cast<size_t>(m.textLength));
    bytes.append(text);
    m.textLength += static_cast<int32_t>(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t n = CharacterLength(text.substr(at));
        if (AppendEntry(engine, n == 2 ? msg::kTwoByte : msg::kOneByte, true) != 0) return -1;
        at += n;
    }
    return 0;
}

// ---- Typing -----------------------------------------------------------------------------

bool KeyPressed(const Engine& engine, uint16_t code) { return code < kInputCodes && engine.input.counter[code] == 1; }
// KeyPressed is true only on the count of 1, a first press, while KeyHeld stays true for as long
// as the count is positive. Codes outside the input table are never pressed.
bool KeyHeld(const Engine& engine, uint16_t code) { return code < kInputCodes && engine.input.counter[code] > 0; }

bool AnySkipHeld(const Engine& engine) {
    const MessageText& m = *engine.text.message;
    return std::any_of(m.skipKeys.begin(), m.skipKeys.end(), [&](uint16_t k) { return KeyHeld(engine, k); });
}
bool AnyAdvancePressed(const Engine& engine) {
    const MessageText& m = *engine.text.message;
    return std::any_of(m.keys.begin(), m.keys.end(), [&](uint16_t k) { return KeyPressed(engine, k); });
}

// Characters that may end a line in its last cell, and those that never start one's end.
bool IsLineEndCharacter(uint16_t c) {
    // The entries are compared as lead << 8 | trail, the form characterAt builds.
    static constexpr uint16_t kSet[] = {0x829F, 0x82A1, 0x82A3, 0x82A5, 0x82A7, 0x82E1, 0x82E3, 0x82E5,
                                        0x82C1, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385,
                                        0x8387, 0x8362, 0x8142, 0x8141, 0x8176, 0x8178, 0x816A};
    return std::find(std::begin(kSet), std::end(kSet), c) != std::end(kSet);
}
bool IsOpeningBracket(uint16_t c) { return c == 0x8175 || c == 0x8177 || c == 0x8169; }  // 「 『 （
constexpr uint16_t kExclamation = 0x8149, kQuestion = 0x8148;  // ！ ？

struct Typist {
    Engine& engine;
    MessageText& m;
    TreeItem* layer;
    bool touched = false;  // something was painted or cleared in this call

    int32_t layerWidth() const { return LayerOf(layer)->width; }
    int32_t layerHeight() const { return LayerOf(layer)->height; }

    // A one-byte character is returned as its byte; a two-byte one is returned as lead << 8 |
    // trail.
    uint16_t characterAt(int32_t position, int32_t bytes) const {
        uint16_t c = TextByte(engine, position);
        return bytes == 2 ? static_cast<uint16_t>(c << 8 | TextByte(engine, position + 1)) : c;
    }
    static int32_t BytesOf(char code) { return code == msg::kTwoByte ? 2 : 1; }

    // Paints entry k's character at the cursor and moves past it.
    void paint(int32_t k) {
        const auto e = static_cast<size_t>(k);
        const int32_t bytes = BytesOf(CodeAt(engine, k));
        // Two bytes are always read, and past the end they read as 0. Only `bytes` of them are
        // passed on.
        char ch[2] = {static_cast<char>(TextByte(engine, m.bytePosition)),
                      static_cast<char>(TextByte(engine, m.bytePosition + 1))};
        CharacterStyle style;
        style.colourA = m.colourA[e];
        style.colourB = m.colourB[e];
        style.gradient = m.gradientCode[e];
        style.rotate = m.rotateCode[e];
        style.width = m.cellWidth[e];
        style.height = m.cellHeight[e];
        style.bold = m.boldFlag[e] != 0;
        // Antialias and blend come from the record's current settings, not from values stored with
        // the entry.
        style.antialias = m.antialias;
        style.blend = m.blend != 0;
        // A spread of 0 paints the character in a single pass.
        m.x += DrawCharacter(engine, std::string_view(ch, static_cast<size_t>(bytes)), style, 0, m.x, m.y, layer);
        m.bytePosition += bytes;
        touched = true;
    }

    // Height of the entry after k (k's own when k is the last).
    int32_t nextHeight(int32_t k) const {
        const int32_t n = k + 1 < m.entryCount ? k + 1 : k;
        return m.cellHeight[static_cast<size_t>(n)];
    }
    // The page is full when the next entry's cell would reach the bottom margin. For example, in a
    // layer 100 high with y 70 and a next height of 28, 70 + 28 + 2 = 100, so the page is full.
    bool pageFull(int32_t k) const { return m.y + nextHeight(k) + 2 >= layerHeight(); }
    // Moving bytePosition to the end makes layout skip every later character entry, while codes
    // such as click waits and new pages still run.
    void dropRest() { m.bytePosition = m.textLength; }

    // Line breaking for character entry k: true when the entry was handled here.
    bool layout(int32_t k) {
        // Nothing is left to draw once a full page dropped the rest of the text.
        if (m.bytePosition >= m.textLength) return true;
        if (pageFull(k)) {
            dropRest();
            return true;
        }
        const int32_t w = m.cellWidth[static_cast<size_t>(k)];
        const int32_t bytes = BytesOf(CodeAt(engine, k));
        const uint16_t c = characterAt(m.bytePosition, bytes);
        const int32_t W = layerWidth();
        // For a layer 200 wide with a cell width of 24: at x 175, 175 + 2 + 24 = 201 wraps. At x
        // 160, only the last cell remains (160 + 2 + 48 = 210), so a line-end character is painted
        // there and anything else wraps. At x 110, 110 + 2 + 96 = 208 falls within the last four
        // cells.
        if (m.x + 2 + w >= W) return wrap(k);
        if (m.x + 2 + 2 * w >= W) {
            if (bytes == 2 && IsLineEndCharacter(c)) {
                paint(k);
                return true;
            }
            return wrap(k);
        }
        if (m.x + 2 + 4 * w >= W && bytes == 2) {
            // The exclamation and question pair is painted together so it is never split across
            // lines. The extra entryIndex step skips the second entry, because run advances past
            // only one.
            if (c == kExclamation && CodeAt(engine, k + 1) == msg::kTwoByte && k + 1 < m.entryCount &&
                characterAt(m.bytePosition + 2, 2) == kQuestion) {
                paint(k);
                paint(k + 1);
                ++m.entryIndex;
                return true;
            }
            if (IsOpeningBracket(c)) return wrap(k);
        }
        return false;
    }
    // The line advances by this character's height. When the page is not full, layout returns
    // false and run paints the character at the start of the new line.
    bool wrap(int32_t k) {
        m.x = 0;
        m.y += m.cellHeight[static_cast<size_t>(k)];
        if (pageFull(k)) {
            dropRest();
            return true;
        }
        return false;
    }

    // True when the character is due now; moves the due time on by its delay.
    bool due(int32_t k) {
        TextState& t = engine.text;
        // Show-all mode and the first character of the text are due at once.
        if (t.showAll || m.bytePosition == 0) return true;
        // Unsigned subtraction keeps elapsed correct when the tick counter wraps around.
        const uint32_t elapsed = engine.platform.ticks() - t.lastDue;
        const uint32_t delay = m.delay[static_cast<size_t>(k)];
        if (delay > elapsed) return false;
        // The due time moves by the delay, not to the current time, so a late step catches up. For
        // example, with a delay of 30 and 95 ticks elapsed, three characters become due in one
        // call.
        t.lastDue += delay;
        return true;
    }

    void clearPage() {
        Layer* l = LayerOf(layer);
        // Every pixel is set to 0, transparent black, and the cursor returns to the top left.
        // bytePosition is left unchanged.
        if (l->pixels.data()) std::fill_n(l->pixels.data(), l->stride() * static_cast<size_t>(l->height), uint8_t{0});
        m.x = 0;
        m.y = 0;
        touched = true;
    }

    // Returns at a click wait, at a character not yet due, or when every entry is done.
    void run() {
        while (m.entryIndex < m.entryCount && !engine.core.quitRequested) {
            // After a click wait or a clear, timing restarts from now, so the time spent waiting
            // does not release a burst of characters.
            if (m.restartTiming) {
                m.restartTiming = 0;
                engine.text.lastDue = engine.platform.ticks();
            }
            const int32_t k = m.entryIndex;
            switch (CodeAt(engine, k)) {
                case msg::kOneByte:
                case msg::kTwoByte:
                    // A character that is not yet due returns without advancing entryIndex, so the
                    // next step retries the same entry.
                    if (!due(k)) return finish();
                    if (!layout(k)) paint(k);
                    break;
                case msg::kClickWait:
                    // The click wait is not stepped past here; PassClickWait advances past it.
                    // Show-all ends at the wait, so a skip only runs up to the next click wait.
                    m.waiting = 1;
                    engine.text.showAll = false;
                    return finish();
                case msg::kEnd: break;
                case msg::kNewPage:
                case msg::kNewPage2: clearPage(); break;
                case msg::kNewLine:
                case msg::kNewLine2:
                    m.x = 0;
                    m.y += m.cellHeight[static_cast<size_t>(k)];
                    break;
                default:
                    // The unknown entry is left in place: typing stops at it without advancing.
                    EngineError(engine, kErrUnknownCode, true);
                    return finish();
            }
            ++m.entryIndex;
        }
        // Show-all ends once every entry is done.
        engine.text.showAll = false;
        finish();
    }
    void finish() {
        // The whole layer is marked dirty at most once per call, and only if something was painted
        // or cleared.
        if (touched) markAreaDirty(layer);
    }
};

void Type(Engine& engine) {
    MessageText& m = Record(engine);
    // Without a target layer, nothing is typed and the record is left as it is.
    if (!m.layer || !LayerOf(m.layer)) return;
    Typist{engine, m, m.layer}.run();
}

// restartTiming makes run reset the due time before the next character after the wait.
void PassClickWait(MessageText& m) {
    m.waiting = 0;
    m.restartTiming = 1;
    ++m.entryIndex;
}

// The variable a result goes to, for both kinds of declaration; false when none is named.
int StoreResult(Engine& engine, int id, int64_t value) {
    uint32_t v = 0;
    int64_t index = 0;
    // A missing or failed store counts as an error only when it has set quitRequested; otherwise
    // the command goes on and returns 0.
    if (!ArgVariable(engine, id, v, index)) return engine.core.quitRequested ? -1 : 0;
    return StoreInt(engine, v, index, value) < 0 && engine.core.quitRequested ? -1 : 0;
}

int SetTarget(Engine& engine, std::string_view path) {
    LayerLookup lookup;
    if (findLayer(engine, path, lookup) != 0) return -1;
    if (!lookup.item || !LayerOf(lookup.item)) return ScriptError(engine, 101250, true, {FormatArg(path)});
    MessageText& m = Record(engine);
    // The flag is moved from the old target to the new one, so this function leaves only the
    // current target marked as the message layer.
    if (m.layer && LayerOf(m.layer)) LayerOf(m.layer)->isMessageLayer = 0;
    m.layer = lookup.item;
    LayerOf(m.layer)->isMessageLayer = 1;
    return 0;
}

// How the game's krc.kbn declares argument 0 of `command` (0 integer, 1 text, 2 unevaluated).
uint8_t DeclaredKind(const Engine& engine, uint8_t command) {
    const auto& commands = engine.vm.declarations.commands;
    // A command with no declaration or no arguments is treated as text.
    if (command >= commands.size() || commands[command].args.empty()) return 1;
    return commands[command].args[0].kind;
}

// The text MSGVALUE shows for its argument, by the value's own type.
int FormatValue(Engine& engine, std::string& out) {
    const BindState& b = engine.vm.bind;
    const int p = b.present[0];
    const ExprRef expr = ArgExpr(engine, 0);
    const uint8_t kind = DeclaredKind(engine, lang::kCmdMsgValue);
    if (kind != 2) {  // bound by a game that evaluates it: as its declaration gave it
        if (kind == 1) out = ArgString(engine, 0);
        else out = FormatText("%lld", {ArgValue(engine, 0)});
        return 0;
    }
    // An unevaluated argument is formatted by its bound expression type. Integers use %lld, floats
    // use %f (1.5 gives 1.500000), and anything else is evaluated as text.
    switch (b.type[p]) {
        case kExprInt: {
            int64_t v = 0;
            if (IntEval(engine, expr.type, expr.bytes, v) != 0) return -1;
            out = FormatText("%lld", {v});
            return 0;
        }
        case kExprFloat: {
            double v = 0;
            if (FloatEval(engine, expr.type, expr.bytes, v) != 0) return -1;
            out = FormatText("%f", {v});
            return 0;
        }
        default: {
            TextBuffer text;
            if (TextEval(engine, expr.type, expr.bytes, text) < 0) return -1;
            out = text.view();
            return 0;
        }
    }
}

}  // namespace

void ClearMessage(Engine& engine) {
    MessageText& m = Record(engine);
    // Only a pending clear empties the record. The cursor, waiting flag and layer pixels are left
    // as they are.
    if (!m.clearPending) return;
    m.clearPending = 0;
    m.textLength = m.bytePosition = m.entryCount = m.entryIndex = 0;
    m.restartTiming = 1;
    engine.core.messageText.clear();
    engine.core.messageCodes.clear();
    m.cellWidth.fill(0);
    m.cellHeight.fill(0);
    m.delay.fill(0);
    m.colourA.fill(0);
    m.colourB.fill(0);
    m.gradientCode.fill(0);
    m.rotateCode.fill(0);
    m.boldFlag.fill(0);
}

void ForgetMessageLayer(Engine& engine, TreeItem* item) {
    // The target is dropped only when it is `item`, so Type then does nothing until SetTarget
    // names a new layer.
    if (engine.text.message && engine.text.message->layer == item) engine.text.message->layer = nullptr;
}

int AppendMessageText(Engine& engine, std::string_view text) {
    MessageText& m = Record(engine);
    // The byte count after appending must stay below kCapacity - 1; otherwise nothing is added.
    if (m.textLength + static_cast<int64_t>(text.size()) >= msg::kCapacity - 1)
        return ScriptError(engine, kErrTooLong, true);
    return AppendCharacters(engine, text);
}

int AppendMessageCode(Engine& engine, char code, bool withSize) { return AppendEntry(engine, code, withSize); }

int EndMessage(Engine& engine, ScriptTask& task) {
    MessageText& m = Record(engine);
    // Outside mode 0, the enabled automatic codes are appended in this order: click wait, then new
    // line, then new page. In mode 0, the message is only marked for clearing. Every path that
    // reaches the end appends kEnd and makes the task wait for MessageStep.
    if (m.mode != 0) {
        if (m.autoWait && AppendEntry(engine, msg::kClickWait, false) != 0) return -1;
        if (m.autoNewLine && AppendEntry(engine, msg::kNewLine, true) != 0) return -1;
        if (m.autoNewPage && AppendEntry(engine, msg::kNewPage, false) != 0) return -1;
    } else {
        m.clearPending = 1;
    }
    if (AppendEntry(engine, msg::kEnd, false) != 0) return -1;
    task.waitingForMessage = true;
    return 0;
}

void MessageStep(Engine& engine, ScriptTask& task) {
    MessageText& m = Record(engine);
    const auto done = [&] {
        ClearMessage(engine);
        task.waitingForMessage = false;
    };
    // Any mode other than 1 types nothing: the task is released at once. The record is emptied
    // only if a clear is pending, as EndMessage sets in mode 0.
    if (m.mode != 1) return done();
    const bool skip = AnySkipHeld(engine);
    // A held skip key is applied before typing, so it takes effect in this step: it passes a
    // current click wait or shows the remaining text.
    if (skip) {
        if (m.waiting) PassClickWait(m);
        else engine.text.showAll = true;
    }
    Type(engine);
    if (m.entryCount == 0) return done();
    // An advance press, or the still-held skip, passes a click wait reached during this step. If
    // entries remain, it shows them all on the next step.
    if (AnyAdvancePressed(engine) || skip) {
        if (m.waiting) PassClickWait(m);
        else if (m.entryIndex < m.entryCount) engine.text.showAll = true;
    }
    if (m.entryIndex < m.entryCount) return;
    // A fully typed record is marked for clearing, so done() empties it and the next message
    // starts fresh.
    if (m.entryIndex > 0) m.clearPending = 1;
    done();
}

// ---- Commands -------------------------------------------------------------------------

int MsgTextHandler(Engine& engine) {
    if (BindArguments(engine, lang::kCmdMsgText) != 0) return -1;
    // When the declaration already evaluated the argument, its string is appended directly.
    if (DeclaredKind(engine, lang::kCmdMsgText) != 2) return AppendMessageText(engine, ArgString(engine, 0));
    // A game that hands the text over unevaluated: the command evaluates it.
    TextBuffer text;
    const ExprRef expr = ArgExpr(engine, 0);
    // When the argument is not given, the empty text adds nothing.
    if (ArgGiven(engine, 0) && TextEval(engine, expr.type, expr.bytes, text) < 0) return -1;
    return AppendMessageText(engine, text.view());
}

int MsgValueHandler(Engine& engine) {
    if (BindArguments(engine, lang::kCmdMsgValue) != 0) return -1;
    if (!ArgGiven(engine, 0)) return 0;
    std::string text;
    if (FormatValue(engine, text) != 0) return -1;
    // Values longer than kMaxValueBytes report their own error before the record's capacity is
    // checked.
    if (text.size() > kMaxValueBytes) return ScriptError(engine, kErrValueTooLong, true);
    if (Record(engine).textLength + static_cast<int64_t>(text.size()) > msg::kCapacity - 3)
        return ScriptError(engine, kErrTooLong, true);
    // One-byte control and non-ASCII characters show as spaces.
    for (size_t at = 0; at < text.size(); at += CharacterLength(std::string_view(text).substr(at))) {
        const auto c = static_cast<uint8_t>(text[at]);
        // Two-byte characters are kept whole; only single bytes outside 32..126 become spaces, so
        // a tab shows as a space.
        if (CharacterLength(std::string_view(text).substr(at)) == 1 && (c < 32 || c > 126)) text[at] = ' ';
    }
    return AppendCharacters(engine, text);
}

int MsgEndHandler(Engine& engine) {
    if (BindArguments(engine, lang::kCmdMsgEnd) != 0) return -1;
    ScriptTask* task = engine.vm.exec.currentTask;
    // Without a current task, nothing is appended.
    if (task && EndMessage(engine, *task) != 0) return -1;
    return -1;  // the task's slice ends: it waits for the message
}

int MsgSetHandler(Engine& engine) {
    if (BindArguments(engine, lang::CommandNumber("MSGSET")) != 0) return -1;
    MessageText& m = Record(engine);
    const auto given = [&](int id) { return ArgGiven(engine, id); };
    const auto value = [&](int id) { return ArgValue(engine, id); };
    const auto on = [&](int id) { return given(id) && value(id) == 1; };
    if (given(kSetLayer) && SetTarget(engine, ArgString(engine, kSetLayer)) != 0) return -1;
    if (given(kSetMode)) m.mode = static_cast<int32_t>(value(kSetMode));
    for (int i = 0; i < 4; ++i) {
        // A key value of 0 becomes 1023, and values above 1023 are capped at 1023.
        const auto key = [&](int id) { return static_cast<uint16_t>(value(id) == 0 ? 1023 : std::min<int64_t>(value(id), 1023)); };
        if (given(kSetKey1 + i)) m.keys[static_cast<size_t>(i)] = key(kSetKey1 + i);
        if (given(kSetSkipKey1 + i)) m.skipKeys[static_cast<size_t>(i)] = key(kSetSkipKey1 + i);
    }
    if (given(kSetSpeed)) m.speed = static_cast<int32_t>(value(kSetSpeed));
    if (on(kSetClickWait)) {
        if (AppendEntry(engine, msg::kClickWait, true) != 0) return -1;
        // Outside mode 0, the command returns -1 right after the click wait, as MSGEND does, so
        // the arguments after it are not applied.
        if (m.mode != 0) return -1;
    }
    const std::pair<int, char> codes[] = {
        {kSetNewLine, msg::kNewLine}, {kSetNewPage, msg::kNewPage}, {kSetNewLine2, msg::kNewLine2}, {kSetNewPage2, msg::kNewPage2}};
    for (const auto& [id, code] : codes)
        if (on(id) && AppendEntry(engine, code, true) != 0) return -1;
    if (on(kSetClear)) {
        // CLEAR empties the record at once, not at the next message step.
        m.clearPending = 1;
        ClearMessage(engine);
    }
    if (given(kSetAutoNewLine)) m.autoNewLine = static_cast<int32_t>(value(kSetAutoNewLine));
    if (given(kSetAutoNewPage)) m.autoNewPage = static_cast<int32_t>(value(kSetAutoNewPage));
    if (given(kSetAutoWait)) m.autoWait = static_cast<int32_t>(value(kSetAutoWait));
    return 0;
}

int MsgGetHandler(Engine& engine) {
    if (BindArguments(engine, lang::CommandNumber("MSGGET")) != 0) return -1;
    const MessageText& m = Record(engine);
    const std::pair<int, int64_t> fields[] = {
        {kGetMode, m.mode},     {kGetX, m.x}, {kGetY, m.y}, {kGetWaiting, m.waiting}, {kGetAutoNewLine, m.autoNewLine},
        {kGetAutoNewPage, m.autoNewPage}, {kGetAutoWait, m.autoWait}};
    // Only the first given field in this list is stored in RESULT. For example, with both MODE and
    // X given, the mode is stored.
    for (const auto& [id, value] : fields)
        if (ArgGiven(engine, id)) return StoreResult(engine, kGetResult, value);
    return 0;
}

}  // namespace kr
