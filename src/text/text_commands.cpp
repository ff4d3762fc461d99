// TEXTSTYLE and TEXTSTYLEGET: the text style slots as scripts set and read them.
#include <algorithm>

#include "engine/engine.h"
#include "lang/commands.h"
#include "text/glyph.h"
#include "text/text_state.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {
namespace {

// Command numbers used both to bind each handler's arguments and to name the command in error
// reports.
constexpr uint8_t kCmdTextStyle = lang::CommandNumber("TEXTSTYLE");
constexpr uint8_t kCmdTextStyleGet = lang::CommandNumber("TEXTSTYLEGET");
// 101000 reports an out-of-range SLOT with its bounds 0 and kTextSlots - 1, 101010 a face number
// below 1, and 101240 a face number above the face count.
constexpr int kErrRange = 101000;
constexpr int kErrTooSmall = 101010;
constexpr int kErrFaceNumber = 101240;

enum StyleArg {
    kSlot = lang::ArgId("TEXTSTYLE", "SLOT"),
    kFontNo = lang::ArgId("TEXTSTYLE", "FONTNO"),
    kFontName = lang::ArgId("TEXTSTYLE", "FONTNAME"),
    kAntialias = lang::ArgId("TEXTSTYLE", "ANTIALIAS"),
    kColour = lang::ArgId("TEXTSTYLE", "COLOR"),
    kColour2 = lang::ArgId("TEXTSTYLE", "COLOR2"),
    kGradient = lang::ArgId("TEXTSTYLE", "GRADIENT"),
    kRotate = lang::ArgId("TEXTSTYLE", "ROTATE"),
    kBlend = lang::ArgId("TEXTSTYLE", "BLEND"),
    kWidth = lang::ArgId("TEXTSTYLE", "WIDTH"),
    kHeight = lang::ArgId("TEXTSTYLE", "HEIGHT"),
    kBold = lang::ArgId("TEXTSTYLE", "BOLD"),
};

enum GetArg {
    kGetFontNo = lang::ArgId("TEXTSTYLEGET", "FONTNO"),
    kGetFontName = lang::ArgId("TEXTSTYLEGET", "FONTNAME"),
    kGetAntialias = lang::ArgId("TEXTSTYLEGET", "ANTIALIAS"),
    kGetColour = lang::ArgId("TEXTSTYLEGET", "COLOR"),
    kGetColour2 = lang::ArgId("TEXTSTYLEGET", "COLOR2"),
    kGetGradient = lang::ArgId("TEXTSTYLEGET", "GRADIENT"),
    kGetRotate = lang::ArgId("TEXTSTYLEGET", "ROTATE"),
    kGetBlend = lang::ArgId("TEXTSTYLEGET", "BLEND"),
    kGetWidth = lang::ArgId("TEXTSTYLEGET", "WIDTH"),
    kGetHeight = lang::ArgId("TEXTSTYLEGET", "HEIGHT"),
    kGetBold = lang::ArgId("TEXTSTYLEGET", "BOLD"),
    kGetFontCount = lang::ArgId("TEXTSTYLEGET", "FONTCOUNT"),
    kGetReserved = lang::ArgId("TEXTSTYLEGET", "RESERVED"),
    kGetNonJapanese = lang::ArgId("TEXTSTYLEGET", "NONJAPANESE"),
    kGetTextW = lang::ArgId("TEXTSTYLEGET", "TEXTW"),
    kGetTextH = lang::ArgId("TEXTSTYLEGET", "TEXTH"),
    kGetText = lang::ArgId("TEXTSTYLEGET", "TEXT"),
    kGetResult = lang::ArgId("TEXTSTYLEGET", "RESULT"),
};

// A numeric field of TEXTSTYLE: where it lives in the slot and in the message record's
// mirror of slot 0, and the range every result is kept in.
struct StyleField {
    // Only `arg`, the clamp range and the two accessors are kept, so ApplyStyle can treat every
    // numeric style argument with one loop.
    int arg;
    int64_t min, max;
    // Reads the current value from the message record, not from a slot; it is the base that an
    // argument's operator is applied to.
    int64_t (*get)(const MessageText&);
    // Writes the slot, and also the record when the mirror pointer is non-null.
    void (*set)(TextSlot&, MessageText*, int64_t);
};

// The setter casts to TYPE for the slot and to the record field's own type for the mirror, so
// GRADIENT lands as uint8_t in both places.
#define KR_FIELD(ARG, MIN, MAX, SLOTFIELD, MSGFIELD, TYPE)                                   \
    StyleField {                                                                               \
        ARG, MIN, MAX, [](const MessageText& m) -> int64_t { return m.MSGFIELD; },            \
            [](TextSlot& s, MessageText* m, int64_t v) {                                       \
                s.SLOTFIELD = static_cast<TYPE>(v);                                            \
                if (m) m->MSGFIELD = static_cast<decltype(m->MSGFIELD)>(v);                    \
            }                                                                                  \
    }
// Each result is clamped before it is stored: WIDTH 300 becomes 256, and COLOR -5 becomes 0.
constexpr StyleField kFields[] = {
    KR_FIELD(kColour, 0, 0xFFFFFF, colour, colour, int32_t),
    KR_FIELD(kColour2, 0, 0xFFFFFF, colour2, colour2, int32_t),
    KR_FIELD(kGradient, 0, 8, gradient, gradient, uint8_t),
    KR_FIELD(kRotate, 0, 8, rotate, rotate, uint8_t),
    KR_FIELD(kBlend, 0, 1, blend, blend, uint8_t),
    KR_FIELD(kWidth, 0, 256, width, width, int32_t),
    KR_FIELD(kHeight, 0, 256, height, height, int32_t),
    KR_FIELD(kBold, 0, 1, bold, bold, int32_t),
};
#undef KR_FIELD

// Checks a 1-based face number; -1 after the report.
int CheckFaceNumber(Engine& engine, uint8_t command, int argId, int64_t n) {
    const auto count = static_cast<int64_t>(engine.text.faces.size());
    // The 64-bit value is reported as its low and high 32-bit halves, with 1 as the minimum. The
    // argument name comes from the command declarations and is empty when the command or argument
    // id falls outside them.
    if (n < 1) {
        const auto bits = static_cast<uint64_t>(n);
        const auto& decl = engine.vm.declarations.commands;
        std::string_view argName = command < decl.size() && static_cast<size_t>(argId) < decl[command].args.size()
                                       ? decl[command].args[static_cast<size_t>(argId)].name
                                       : std::string_view();
        return ScriptError(engine, kErrTooSmall, true,
                           {FormatArg(CommandName(engine, command)), FormatArg(argName),
                            FormatArg(static_cast<uint32_t>(bits)), FormatArg(static_cast<uint32_t>(bits >> 32)),
                            FormatArg(1)});
    }
    // Valid numbers run 1..count; with 3 faces, n = 4 reports 101240 with 4 and 3. Callers
    // subtract 1 to index the face list.
    if (n > count) return ScriptError(engine, kErrFaceNumber, true, {FormatArg(n), FormatArg(count)});
    return 0;
}

// Selects the slot, then applies the font number, font name, antialias and numeric fields in that
// order. A negative SLOT is clamped to 0 rather than reported; only values above 7 raise 101000.
int ApplyStyle(Engine& engine) {
    TextState& t = engine.text;
    const int64_t slotNumber = ArgValue(engine, kSlot);
    if (slotNumber > kTextSlots - 1) {
        const auto bits = static_cast<uint64_t>(slotNumber);
        return ScriptError(engine, kErrRange, true,
                           {FormatArg(CommandName(engine, kCmdTextStyle)), FormatArg("SLOT"),
                            FormatArg(static_cast<uint32_t>(bits)), FormatArg(static_cast<uint32_t>(bits >> 32)),
                            FormatArg(0), FormatArg(kTextSlots - 1)});
    }
    t.currentSlot = static_cast<int>(std::max<int64_t>(slotNumber, 0));
    TextSlot& slot = CurrentSlot(engine);
    // Only slot 0 is mirrored into the message record, so styling slots 1 to 7 leaves the
    // message's style untouched.
    MessageText* mirror = t.currentSlot == 0 ? t.message.get() : nullptr;
    if (ArgGiven(engine, kFontNo)) {
        const int64_t n = ArgValue(engine, kFontNo);
        // A bad face number returns before any style field is written; only currentSlot has
        // changed by then.
        if (CheckFaceNumber(engine, kCmdTextStyle, kFontNo, n) != 0) return -1;
        slot.face = static_cast<int32_t>(n - 1);
    }
    if (ArgGiven(engine, kFontName)) {
        // An unknown name leaves the face as it was without an error. Because it runs after
        // FONTNO, the name wins when both are given.
        const int found = FindFace(engine, ArgString(engine, kFontName));
        if (found >= 0) slot.face = found;
    }
    if (ArgGiven(engine, kAntialias)) {
        // No range check: the value is only truncated to 8 bits.
        slot.antialias = static_cast<uint8_t>(ArgValue(engine, kAntialias));
        if (mirror) mirror->antialias = slot.antialias;
    }
    for (const StyleField& f : kFields) {
        if (!ArgGiven(engine, f.arg)) continue;
        // The operator's base is the record's value even when a slot other than 0 is selected.
        const int64_t r = ApplyOperator(ArgOp(engine, f.arg), f.get(*t.message), ArgValue(engine, f.arg));
        f.set(slot, mirror, std::clamp(r, f.min, f.max));
    }
    return 0;
}

// The value TEXTSTYLEGET answers with; false after a reported error. `text` receives a face
// name instead of a number.
bool StyleValue(Engine& engine, int64_t& value, std::string& text, bool& isText) {
    // Answers from the message record (the slot-0 mirror). When several arguments are given, the
    // first match in this chain wins.
    const MessageText& m = *engine.text.message;
    const auto given = [&](int id) { return ArgGiven(engine, id); };
    // FONTCOUNT, FONTNAME and NONJAPANESE answer only when given with the value 1; any other value
    // falls through to later cases.
    const auto one = [&](int id) { return given(id) && ArgValue(engine, id) == 1; };
    isText = false;
    // Read through int8_t, so a stored 255 comes back as -1.
    if (given(kGetAntialias)) value = static_cast<int8_t>(m.antialias);
    else if (given(kGetColour)) value = m.colour;
    else if (given(kGetColour2)) value = m.colour2;
    else if (given(kGetGradient)) value = m.gradient;
    else if (given(kGetRotate)) value = m.rotate;
    else if (given(kGetBlend)) value = m.blend;
    else if (given(kGetWidth)) value = m.width;
    else if (given(kGetHeight)) value = m.height;
    else if (given(kGetBold)) value = m.bold;
    else if (one(kGetFontCount)) value = static_cast<int64_t>(engine.text.faces.size());
    else if (given(kGetReserved)) value = 0;
    else if (given(kGetTextW) || given(kGetTextH)) {
        const std::string_view t = ArgString(engine, kGetText);
        CharacterMeasure measure;
        // An empty TEXT skips measuring and answers with a default-constructed measure.
        if (!t.empty()) measure = MeasureCharacter(engine, t, m.width, m.height, m.bold != 0, m.antialias);
        // A quit raised during measuring aborts the command instead of storing a result.
        if (engine.core.quitRequested) return false;
        value = given(kGetTextW) ? measure.advance : measure.height;
    } else if (one(kGetFontName) || one(kGetNonJapanese)) {
        // Without FONTNO this uses the current slot's face, made 1-based. Outside TEXTSTYLE the
        // current slot is 0, because that handler resets it.
        const int64_t n = given(kGetFontNo) ? ArgValue(engine, kGetFontNo) : CurrentSlot(engine).face + 1;
        if (CheckFaceNumber(engine, kCmdTextStyleGet, kGetFontNo, n) != 0) return false;
        const FaceEntry& face = engine.text.faces[static_cast<size_t>(n - 1)];
        if (one(kGetFontName)) {
            text = face.name;
            isText = true;
        } else {
            value = face.nonJapanese;
        }
    } else {
        // No recognised argument answers 0.
        value = 0;
    }
    return true;
}

}  // namespace

int TextStyleHandler(Engine& engine) {
    if (BindArguments(engine, kCmdTextStyle) != 0) return -1;
    const int r = ApplyStyle(engine);
    // Reset whether or not ApplyStyle failed, so other code calling CurrentSlot always sees slot 0
    // between commands.
    engine.text.currentSlot = 0;
    return r;
}

int TextStyleGetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdTextStyleGet) != 0) return -1;
    int64_t value = 0;
    std::string text;
    bool isText = false;
    // The value is computed before RESULT is resolved, so a measuring quit or a face error stops
    // the command first.
    if (!StyleValue(engine, value, text, isText)) return -1;
    uint32_t v = 0;
    int64_t index = 0;
    // A RESULT that is not a usable variable ends the command quietly unless a quit is pending.
    if (!ArgVariable(engine, kGetResult, v, index)) return engine.core.quitRequested ? -1 : 0;
    const int r = isText ? StoreText(engine, v, index, text) : StoreInt(engine, v, index, value);
    // Store failures are ignored unless they came with a quit request.
    return r < 0 && engine.core.quitRequested ? -1 : 0;
}

}  // namespace kr
