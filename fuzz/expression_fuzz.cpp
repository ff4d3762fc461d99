// The expression evaluator on arbitrary token bytes: every entry and mode, element references
// into real variables, the declaration path (reference only) and load mode.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/engine.h"
#include "platform/platform.h"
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

    // The store path with the same bytes as target and value.
    if (selector & 0x40) {
        (void)kr::LetStore(engine, {type, expr}, static_cast<uint8_t>(selector % 10), {type, expr});
        // Keep the fixture's shapes: a LET may only change values.
        if (kr::FindVariable(engine, 1001)->elementCount != 12) __builtin_trap();
    }
    return 0;
}
