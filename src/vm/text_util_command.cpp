// TEXTUTIL: number and text conversion, ranges of characters, width and case conversion of
// text variables, and resizing, insertion and deletion in one-dimensional arrays.
#include <cctype>
#include <cstdlib>

#include "core/format.h"
#include "core/sjis.h"
#include "core/sjis_width.h"
#include "engine/engine.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// The command number that BindArguments uses to bind this command's arguments before any of them
// is read.
constexpr uint8_t kCmdTextUtil = lang::CommandNumber("TEXTUTIL");
#define TU_ID(name) lang::ArgId("TEXTUTIL", name)
enum TextUtilId : int {
    kSrc = TU_ID("SRC"), kDst = TU_ID("DST"), kRemove = TU_ID("REMOVE"), kSubstr = TU_ID("SUBSTR"),
    kStart = TU_ID("START"), kCount = TU_ID("COUNT"), kConvert = TU_ID("CONVERT"), kUpper = TU_ID("UPPER"),
    kMbUpper = TU_ID("MBUPPER"), kLower = TU_ID("LOWER"), kMbLower = TU_ID("MBLOWER"), kToWide = TU_ID("TOWIDE"),
    kToNarrow = TU_ID("TONARROW"), kResize = TU_ID("RESIZE"), kInsert = TU_ID("INSERT"), kDelete = TU_ID("DELETE"),
};
#undef TU_ID

constexpr size_t kResultLimit = 4095;  // bytes of a text result, cut on a character boundary

// A variable argument: v is the variable number, i the flat element index, and given records
// whether ArgVariable found the argument.
struct Element {
    uint32_t v = 0;
    int64_t i = 0;
    bool given = false;
};

// Built once per command in TextUtilHandler; every operation reads SRC and DST from here rather
// than from the arguments.
struct TextUtil {
    Engine& engine;
    Element src, dst;

    // 0 for a variable with no record, so it matches none of the kVar types compared against it.
    uint8_t typeOf(const Element& e) const {
        const VariableRecord* rec = FindVariable(engine, e.v);
        return rec ? rec->type : 0;
    }
    std::string text(const Element& e) const {
        const std::string* t = ReadText(engine, e.v, e.i);
        return t ? *t : std::string();
    }
    // Stores a text result into DST when given, else into SRC (cut at 4095 bytes).
    int store(const Element& to, std::string_view result) {
        result = result.substr(0, SjisCutLength(result, kResultLimit));
        // A failed store fails the command only when the engine has been asked to quit; otherwise
        // it still returns 0.
        return StoreText(engine, to.v, to.i, result) != 0 && engine.core.quitRequested ? -1 : 0;
    }
    // The text operations need text variables: 108220 otherwise.
    bool textVariables() {
        // DST has to be a text only when it is given, since a missing DST means the result goes
        // back into SRC.
        if (typeOf(src) == kVarText && (!dst.given || typeOf(dst) == kVarText)) return true;
        ScriptError(engine, 108220, true);
        return false;
    }
};

// The byte range of START and COUNT characters in `t`; false after reporting `startError` or
// `countError`.
bool CharacterRange(TextUtil& u, std::string_view t, int startError, int countError, size_t& from, size_t& to) {
    // A lead byte takes two bytes, except at the last byte, where it counts as one character on
    // its own.
    auto step = [&](size_t pos) { return IsSjisLeadByte(static_cast<uint8_t>(t[pos])) && pos + 1 < t.size() ? 2 : 1; };
    size_t pos = 0;
    // START counts characters from 1, so START 1 or less begins at byte 0. For "aあb" with START 3,
    // the steps go 0 to 1 to 3, so from is 3, the 'b'. A START past the last character reports
    // startError.
    for (int64_t k = ArgValue(u.engine, kStart); k > 1; --k) {
        pos += step(pos);
        if (pos >= t.size()) return ScriptError(u.engine, startError, true), false;
    }
    from = pos;
    // A COUNT of 0 or less gives an empty range. For "ab" with START 2 and COUNT 2, the second
    // step finds pos at 2 and reports countError.
    for (int64_t k = ArgValue(u.engine, kCount); k > 0; --k) {
        if (pos >= t.size()) return ScriptError(u.engine, countError, true), false;
        pos += step(pos);
    }
    to = pos;
    return true;
}

// Text to number: "0x" and up to 16 hexadecimal digits, or digits with '-' and '.'.
int TextToNumber(TextUtil& u, const std::string& t) {
    Engine& engine = u.engine;
    // Hexadecimal digits after "0x" are gathered until the first non-digit, and anything after
    // that is not looked at. (t[n] | 0x20) lower-cases 'A' to 'F'.
    if (t.compare(0, 2, "0x") == 0) {
        uint64_t value = 0;
        size_t n = 2;
        for (; n < t.size() && std::isxdigit(static_cast<unsigned char>(t[n])); ++n)
            value = value << 4 | static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(t[n])) ? t[n] - '0'
                                                                                                      : (t[n] | 0x20) - 'a' + 10);
        // Fails when no digit follows "0x" or when there are more than 16, the most a 64-bit value
        // can hold.
        if (n == 2 || n > 18) return -1;
        return StoreInt(engine, u.dst.v, u.dst.i, static_cast<int64_t>(value)) != 0 && engine.core.quitRequested ? -1 : 0;
    }
    // Every byte must be a digit, '.' or '-', and double-byte text is refused; otherwise the
    // command reports 108210.
    for (size_t n = 0; n < t.size(); ++n) {
        const char c = t[n];
        if (IsSjisLeadByte(static_cast<uint8_t>(c)) || !(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            return ScriptError(engine, 108210, true);
    }
    // A '.' anywhere picks strtod and a floating store; otherwise strtoll in base 10. Both stop at
    // the first character they cannot take, so "1-2" reads as 1.
    const int r = t.find('.') != std::string::npos ? StoreFloat(engine, u.dst.v, u.dst.i, std::strtod(t.c_str(), nullptr))
                                                   : StoreInt(engine, u.dst.v, u.dst.i, std::strtoll(t.c_str(), nullptr, 10));
    return r != 0 && engine.core.quitRequested ? -1 : 0;
}

// Without DST there is nowhere to put the converted value, so the command does nothing.
int Convert(TextUtil& u) {
    if (!u.dst.given) return 0;
    const uint8_t ts = u.typeOf(u.src), td = u.typeOf(u.dst);
    // Only number to text or text to number is allowed; int to float, float to int and same-type
    // pairs report 108200.
    if ((ts <= kVarFloat && td <= kVarFloat) || ts == td) return ScriptError(u.engine, 108200, true);
    switch (ts) {
        case kVarInt: return u.store(u.dst, FormatText("%lld", {FormatArg(ReadInt(u.engine, u.src.v, u.src.i))}));
        case kVarFloat: return u.store(u.dst, FormatText("%f", {FormatArg(ReadFloat(u.engine, u.src.v, u.src.i))}));
        case kVarText: return TextToNumber(u, u.text(u.src));
        default: return 0;
    }
}

// SUBSTR keeps the range, REMOVE drops it.
int Range(TextUtil& u, bool keep) {
    if (!u.textVariables()) return -1;
    const std::string t = u.text(u.src);
    size_t from = 0, to = 0;
    if (!CharacterRange(u, t, keep ? 120010 : 120110, keep ? 120020 : 120120, from, to)) return -1;
    // For "abcd" with START 2 and COUNT 2, from is 1 and to is 3: SUBSTR gives "bc" and REMOVE
    // gives "ad".
    const std::string result = keep ? t.substr(from, to - from) : t.substr(0, from) + t.substr(to);
    return u.store(u.dst.given ? u.dst : u.src, result);
}

// --- Arrays ---------------------------------------------------------------------------------

// The one-dimensional record of SRC, or null after the message `notVector`.
VariableRecord* Vector(TextUtil& u, const char* notVector) {
    // Only a one-dimensional array qualifies; anything else gets a warning box with the caller's
    // message.
    VariableRecord* rec = FindVariable(u.engine, u.src.v);
    if (rec && rec->dimCount == 1) return rec;
    u.engine.platform.messageBox(0, "", notVector, MessageBoxButtons::Ok, MessageBoxIcon::Warning);
    return nullptr;
}

// Moves element `from` to `to` (same record), or clears `to` when `from` is negative.
void MoveElement(VariableRecord& rec, int64_t from, int64_t to) {
    switch (rec.type) {
        case kVarInt: rec.ints[to] = from < 0 ? 0 : rec.ints[from]; break;
        case kVarFloat: rec.floats[to] = from < 0 ? 0.0 : rec.floats[from]; break;
        // A text is moved, not copied; the source element is overwritten later in the same shift.
        case kVarText: rec.texts[to] = from < 0 ? std::string() : std::move(rec.texts[from]); break;
        default: break;
    }
}

int Resize(TextUtil& u) {
    VariableRecord* rec = Vector(u, "配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。");
    if (!rec) return -1;
    const int64_t current = rec->elementCount;
    // The new size is RESIZE's operator applied to the current element count and RESIZE's value.
    const int64_t n = ApplyOperator(ArgOp(u.engine, kResize), current, ArgValue(u.engine, kResize));
    if (n <= 0) {
        u.engine.platform.messageBox(0, "", "変更後の配列サイズが不正です。", MessageBoxButtons::Ok, MessageBoxIcon::Warning);
        return -1;
    }
    // ResizeVector is called only when the size really changes.
    return n != current && ResizeVector(u.engine, u.src.v, n) != 0 ? -1 : 0;
}

int Insert(TextUtil& u) {
    VariableRecord* rec = Vector(u, "配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。");
    if (!rec) return -1;
    // The array keeps its size: elements from k onward move up one place, the last one is lost,
    // and k is cleared. With n=5 and k=1, elements 3, 2 and 1 move to 4, 3 and 2, then 1 is
    // cleared. For k of n-1 or more, only the last element is cleared.
    const int64_t k = ArgValue(u.engine, kInsert), n = rec->elementCount;
    if (k < 0) return 0;
    for (int64_t i = n - 1; i > k; --i) MoveElement(*rec, i - 1, i);
    MoveElement(*rec, -1, k < n - 1 ? k : n - 1);
    return 0;
}

int Delete(TextUtil& u) {
    VariableRecord* rec = Vector(u, "配列削除処理をしようとしましたが、この変数は１次元配列ではありません。");
    if (!rec) return -1;
    // With n=4 and k=1, elements 2 and 3 move down to 1 and 2, and element 3 is cleared. An index
    // outside 0 to n-1 is ignored.
    const int64_t k = ArgValue(u.engine, kDelete), n = rec->elementCount;
    if (k < 0 || k >= n) return 0;
    for (int64_t i = k; i < n - 1; ++i) MoveElement(*rec, i + 1, i);
    MoveElement(*rec, -1, n - 1);
    return 0;
}

// A text-to-text operation of SRC into DST (required).
int Transform(TextUtil& u, std::string (*f)(std::string_view)) {
    // These conversions write only to DST; without it they do nothing.
    if (!u.dst.given) return 0;
    if (!u.textVariables()) return -1;
    return u.store(u.dst, f(u.text(u.src)));
}

}  // namespace

int TextUtilHandler(Engine& engine) {
    if (BindArguments(engine, kCmdTextUtil) != 0) return -1;
    TextUtil u{engine, {}, {}};
    u.src.given = ArgVariable(engine, kSrc, u.src.v, u.src.i);
    u.dst.given = ArgVariable(engine, kDst, u.dst.v, u.dst.i);
    // A quit requested while the arguments were read ends the command before anything is changed.
    if (engine.core.quitRequested) return -1;
    if (!u.src.given) return 0;
    // CONVERT, SUBSTR and REMOVE exclude one another and everything else, checked in that order.
    if (ArgGiven(engine, kConvert)) return Convert(u);
    if (ArgGiven(engine, kSubstr)) return Range(u, true);
    if (ArgGiven(engine, kRemove)) return Range(u, false);
    struct Step {
        int id;
        std::string (*f)(std::string_view);
    };
    static constexpr Step kTextSteps[] = {
        {kToWide, &SjisToWide},
        {kToNarrow, &SjisToNarrow},
        {kUpper, [](std::string_view t) { return SjisAsciiCase(t, true); }},
        {kMbUpper, [](std::string_view t) { return SjisMultiByteCase(t, true); }},
        {kLower, [](std::string_view t) { return SjisAsciiCase(t, false); }},
        {kMbLower, [](std::string_view t) { return SjisMultiByteCase(t, false); }},
    };
    // Every text step given runs, in table order, and each one reads SRC afresh. When several are
    // given with a DST separate from SRC, the last one's result is what remains.
    for (const Step& s : kTextSteps)
        if (ArgGiven(engine, s.id) && Transform(u, s.f) != 0) return -1;
    // The array operations come after the text steps and may all run in one command: resize first,
    // then insert, then delete.
    if (ArgGiven(engine, kResize) && Resize(u) != 0) return -1;
    if (ArgGiven(engine, kInsert) && Insert(u) != 0) return -1;
    if (ArgGiven(engine, kDelete) && Delete(u) != 0) return -1;
    return 0;
}

}  // namespace kr
