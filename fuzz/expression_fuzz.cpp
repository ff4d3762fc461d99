// The expression evaluator on arbitrary token bytes: every entry and mode, element references
// into real variables, the declaration path (reference only) and load mode; and the compiled
// form against it: wherever the compiled form gives a value or a reference, the token evaluator
// gives the same.
#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"
#include "vm/compiled_expression.h"
#include "vm/expression.h"
#include "vm/variables.h"

namespace {

struct FuzzEngine {
    std::unique_ptr<kr::Platform> platform = kr::CreateHeadlessPlatform();
    kr::Engine engine{*platform};

    FuzzEngine() {
        // Errors are reported once to the dialog; later ones only to standard error.
        engine.errors.errorShown = true;
        kr::CreateVariableTable(engine, 1040);
        (void)kr::DeclareInt(engine, 1000, {}, 5);
        (void)kr::DeclareInt(engine, 1001, {2, {3, 4}}, 7);
        (void)kr::DeclareFloat(engine, 1002, {1, {3}}, 2.5);
        (void)kr::DeclareText(engine, 1003, {1, {2}}, "ab");
        (void)kr::DeclareText(engine, 105, {1, {256}}, "");
        (void)kr::DeclareInt(engine, 122, {1, {1024}}, 0);
    }
};

bool SameReal(double a, double b) {
    return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0;
}

// What a later reader of the evaluator's state sees: the mode, the result, the stack's depth and
// the element last referenced with the subscripts written.
struct Seen {
    kr::EvalMode mode;
    int top;
    int64_t i;
    double f;
    kr::LastRef ref;
    explicit Seen(const kr::EvalState& st)
        : mode(st.evalMode), top(st.top), i(st.stack[0].i), f(st.stack[0].f), ref(st.lastRef) {}
    bool operator==(const Seen& o) const {
        return mode == o.mode && top == o.top && i == o.i && SameReal(f, o.f) && ref.variable == o.ref.variable &&
               ref.index == o.ref.index && ref.subscriptCount == o.ref.subscriptCount && ref.prefix == o.ref.prefix &&
               ref.wholeVariable == o.ref.wholeVariable &&
               std::equal(ref.subscripts.begin(), ref.subscripts.begin() + ref.subscriptCount, o.ref.subscripts.begin());
    }
};

// The entries that bind arguments: the compiled form, where it runs, leaves the state the token
// evaluator leaves.
void CompareStates(kr::Engine& engine, const kr::ExprRef& ref) {
    int64_t i = 0;
    double d = 0;
    for (bool real : {false, true}) {
        const bool ran = real ? kr::FloatEval(engine, ref, d) == 0 : kr::IntEval(engine, ref, i) == 0;
        if (!ran) continue;
        const Seen compiled(engine.vm.eval);
        const bool again = real ? kr::FloatEval(engine, ref.type, ref.bytes, d) == 0
                                : kr::IntEval(engine, ref.type, ref.bytes, i) == 0;
        if (!again || !(compiled == Seen(engine.vm.eval))) __builtin_trap();
    }
}

void CompareCompiledWithTokens(kr::Engine& engine, uint8_t type, std::span<const uint8_t> expr) {
    const std::vector<kr::CompiledOp> ops = kr::CompileExpression(expr);
    if (ops.empty()) return;
    kr::ExprRef ref{type, expr};
    ref.compiled = ops.data();
    ref.compiledCount = static_cast<uint16_t>(ops.size());
    CompareStates(engine, ref);
    int64_t fast = 0, slow = 0;
    if (kr::CompiledIntValue(engine, ref, fast) && (kr::IntEval(engine, type, expr, slow) != 0 || fast != slow))
        __builtin_trap();
    double fastReal = 0, slowReal = 0;
    if (kr::CompiledFloatValue(engine, ref, fastReal) &&
        (kr::FloatEval(engine, type, expr, slowReal) != 0 || !SameReal(fastReal, slowReal)))
        __builtin_trap();
    // The element last referenced, where the expression references one.
    const bool reads = std::any_of(ops.begin(), ops.end(), [](const kr::CompiledOp& op) {
        return op.op == kr::lang::ExprOp::ReadVariable || op.op == kr::lang::ExprOp::CloseElement;
    });
    kr::ElementRef element;
    if (reads && kr::ReferenceOf(engine, ref, element)) {
        if (kr::IntEval(engine, type, expr, slow) != 0) __builtin_trap();
        const kr::LastRef& last = engine.vm.eval.lastRef;
        if (last.variable != element.variable || last.index != element.index) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzEngine f;
    kr::Engine& engine = f.engine;
    if (size == 0) return 0;
    // The first byte picks the entry, the expression type and the switches.
    const uint8_t selector = data[0];
    std::span<const uint8_t> expr(data + 1, size - 1);
    const uint8_t type = static_cast<uint8_t>(1 + (selector & 3));
    engine.vm.eval.referenceOnly = (selector & 0x10) != 0;
    kr::SetLoadMode(engine, (selector & 0x20) != 0);

    int64_t i;
    double d;
    kr::TextBuffer text;
    switch ((selector >> 2) & 3) {
        case 0:
            (void)kr::IntEval(engine, type, expr, i);
            break;
        case 1:
            (void)kr::NumEval(engine, type, expr, d);
            break;
        case 2:
            (void)kr::FloatEval(engine, type, expr, d);
            break;
        default:
            if (kr::TextEval(engine, type, expr, text) >= 0 && text.c_str()[text.length] != 0)
                __builtin_trap();
            break;
    }
    engine.vm.eval.referenceOnly = false;
    kr::SetLoadMode(engine, false);

    CompareCompiledWithTokens(engine, type, expr);

    // The store path with the same bytes as target and value.
    if (selector & 0x40) {
        (void)kr::LetStore(engine, {type, expr}, static_cast<uint8_t>(selector % 10), {type, expr});
        // Keep the fixture's shapes: a LET may only change values.
        if (kr::FindVariable(engine, 1001)->elementCount != 12) __builtin_trap();
    }
    return 0;
}
