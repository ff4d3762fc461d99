// krbin\krt%05d.kbn: the program parser on arbitrary bytes (masked with the build's key),
// then every expression it accepts walked as the engine would, and the load-time label
// evaluation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "lang/commands.h"
#include "platform/platform.h"
#include "vm/load_eval.h"
#include "vm/script_format.h"

namespace {

// Built once from the language's own command list, with each argument's kind narrowed to a byte.
// Every run gets the same vector.
const std::vector<kr::CommandInfo>& Declarations() {
    static const std::vector<kr::CommandInfo> decls = [] {
        std::vector<kr::CommandInfo> out;
        for (const auto& c : kr::lang::CommandDeclarations()) {
            kr::CommandInfo info;
            info.name = c.name;
            for (const auto& a : c.args) info.args.push_back({a.name, static_cast<uint8_t>(a.kind), a.check});
            out.push_back(std::move(info));
        }
        return out;
    }();
    return decls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both are static, so state left by one input's load-time evaluation carries over into the
    // next input.
    static std::unique_ptr<kr::Platform> platform = kr::CreateHeadlessPlatform();
    static kr::Engine engine{*platform};
    std::vector<uint8_t> file(data, data + size);
    kr::ProgramImage image;
    // A nonzero result ends the run, so only images the parser returns zero for are walked.
    if (kr::ParseProgram(file, kr::BuildScriptMaskKeyValue(), Declarations(), image)) return 0;
    std::string text;
    for (uint32_t k = 0; k < image.instructionCount; ++k) {
        for (uint32_t p = 0; p < image.argCounts[k]; ++p) {
            const kr::ArgumentRecord& a = image.args[image.firstArg[k] + p];
            // Target records are not expressions. Their length field must stay below the
            // instruction count, or the run traps.
            if (kr::lang::IsTargetRecord(image.commands[k], p)) {
                if (a.length >= image.instructionCount) __builtin_trap();
                continue;
            }
            // Assumes the parser kept offset and length inside the shared expression bytes.
            auto expr = image.expressions.subspan(a.offset, a.length);
            (void)kr::EvaluateLoadTimeText(engine, expr, text);
            kr::TokenReader tokens(expr);
            kr::ExprToken t;
            // The empty body walks every token to the end, so only the reader's own bounds are
            // exercised.
            while (tokens.next(t)) {
            }
        }
    }
    return 0;
}
