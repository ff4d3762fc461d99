#pragma once
// The expression evaluator: a postfix stack machine over compiled tokens (1 byte opcode, 16-bit
// operand length N, N operand bytes), dispatched through a 256-entry table of operator handlers.
// One evaluation runs at a time; its state lives in EvalState (engine.vm.eval) and is reused, so
// an evaluation allocates nothing once the text slots it needs exist.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kr {

struct Engine;

constexpr int kEvalStackSize = 1024;
constexpr int kTextSlotCount = 1023;      // text slots 1 to 1023; 0 marks a number
constexpr size_t kTextBufferSize = 4096;  // every text buffer; a text holds at most 4095 bytes
constexpr size_t kTextLimit = kTextBufferSize - 1;
constexpr int kMaxSubscriptLevels = 127;  // open element references
constexpr int kMaxSubscripts = 8;         // one per dimension

// How numbers are held in one evaluation.
enum class EvalMode : uint8_t {
    Int = 1,        // integer arithmetic
    Float = 2,      // floating-point arithmetic
    Text = 3,       // the result is a text, numbers are integers
    TextFloat = 4,  // the result is a text, numbers are floating point
};

// A 4096-byte text buffer, always zero-terminated; filling it cuts a text at 4095 bytes without
// splitting a double-byte character.
struct TextBuffer {
    TextBuffer() { bytes[0] = 0; }
    std::array<char, kTextBufferSize> bytes;
    size_t length = 0;

    std::string_view view() const { return {bytes.data(), length}; }
    const char* c_str() const { return bytes.data(); }
    void clear() {
        length = 0;
        bytes[0] = 0;
    }
    void assign(std::string_view text);
    void append(std::string_view text);
};

// One value stack entry: a number in the field of the arithmetic that made it, or a text held in
// a text slot (`text` != 0, number fields 0).
struct EvalEntry {
    int64_t i = 0;
    double f = 0;
    uint16_t text = 0;
    uint16_t length = 0;  // of the text
};

// The last variable an expression referenced: what a command stores into or describes.
struct LastRef {
    uint32_t variable = 0;
    int64_t index = 0;  // flat element index
    uint8_t subscriptCount = 0;
    std::array<int64_t, kMaxSubscripts> subscripts{};
    uint8_t prefix = 0;          // 1 for the prefix character '`', 2 for '#', else 0
    bool wholeVariable = false;  // set by the `v` token
};

// An open element reference: where its subscripts start on the stack and what it names.
struct SubscriptLevel {
    uint16_t stackPosition = 0;  // of the placeholder
    uint8_t prefix = 0;
    uint32_t variable = 0;
};

struct EvalState {
    EvalState();

    EvalMode evalMode = EvalMode::Int;
    std::unique_ptr<EvalEntry[]> stack;  // kEvalStackSize entries
    int top = 0;                         // entries in use after the last evaluation
    // Text slot buffers, allocated at first use and kept; index 0 is never used.
    std::array<std::unique_ptr<char[]>, kTextSlotCount + 1> textSlots;
    int nextTextSlot = 1;
    std::array<SubscriptLevel, kMaxSubscriptLevels> levels{};
    int level = 0;
    // Set by the declaration commands: a variable named at the outermost level is not read,
    // only described in lastRef.
    bool referenceOnly = false;
    LastRef lastRef;
    // Scratch for the text getters of system variables.
    std::unique_ptr<TextBuffer> scratch;
};

struct CompiledOp;
struct TextJoin;

// A compiled argument expression: its expression type byte (1 to 4), its bytes and, when the
// program's loader compiled it, its compiled form (vm/compiled_expression.h).
struct ExprRef {
    uint8_t type = 0;
    std::span<const uint8_t> bytes;
    const CompiledOp* compiled = nullptr;
    uint16_t compiledCount = 0;
    // Text forms decoded at load: the expression is one text literal (`text`), or a join of a
    // script variable with text variables and literals (`join`, vm/compiled_expression.h).
    const std::string* text = nullptr;
    const TextJoin* join = nullptr;
};

// Runs the tokens of `expr` in `mode`. Returns 0, or -1 as soon as a handler fails (after its
// report, except for variable tokens in load mode). The result is EvalResult().
[[nodiscard]] int Evaluate(Engine& engine, EvalMode mode, std::span<const uint8_t> expr);
// Entry 0 of the last evaluation.
const EvalEntry& EvalResult(const Engine& engine);
// The text of a text entry of the last evaluation (empty for a number).
std::string_view EvalText(const Engine& engine, const EvalEntry& entry);

// The four entries, chosen by the expression type byte of an argument record. Each returns 0 and
// the value, or -1 after a reported failure with the value 0 (an invalid type reports 900030).
// IntEval: types 1 and 3 integer arithmetic, 2 and 4 floating point truncated toward zero.
[[nodiscard]] int IntEval(Engine& engine, uint8_t type, std::span<const uint8_t> expr, int64_t& out);
// NumEval: types 1 and 3 integer arithmetic converted to double, 2 and 4 floating point.
[[nodiscard]] int NumEval(Engine& engine, uint8_t type, std::span<const uint8_t> expr, double& out);
// FloatEval: floating-point arithmetic whatever the type.
[[nodiscard]] int FloatEval(Engine& engine, uint8_t type, std::span<const uint8_t> expr, double& out);
// TextEval: types 1 to 3 text mode 3, type 4 text mode 4. Writes the resulting text into `out`
// and returns its length; a number result leaves `out` empty and returns 0; a failure leaves
// `out` empty and returns -1.
[[nodiscard]] int TextEval(Engine& engine, uint8_t type, std::span<const uint8_t> expr, TextBuffer& out);

// The same for an argument expression: its compiled form when it has one and that covers the
// values met, else the token evaluator on its bytes.
[[nodiscard]] int IntEval(Engine& engine, const ExprRef& expr, int64_t& out);
[[nodiscard]] int NumEval(Engine& engine, const ExprRef& expr, double& out);
[[nodiscard]] int FloatEval(Engine& engine, const ExprRef& expr, double& out);

// Load mode (while a program file is prepared): variable tokens fail silently and set
// engine.vm.loadError.
void SetLoadMode(Engine& engine, bool on);

// The last-reference description of the last evaluation.
inline const LastRef& LastReference(const EvalState& state) {
    return state.lastRef;
}

// Double to 64-bit integer, truncating toward zero; NaN gives 0 and values beyond the range
// give the nearest limit.
inline int64_t TruncateToInt64(double d) {
    if (!(d == d)) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

}  // namespace kr
