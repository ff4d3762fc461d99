// krbin\krv.kbn: the variable declaration parser on arbitrary bytes. The first two bytes
// choose the variable and script counts the declarations are checked against.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lang/expression_ops.h"
#include "vm/script_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t variableCount = 1000u + data[0] * 64u;
    const uint32_t scriptCount = data[1];
    std::vector<kr::VariableDeclaration> decls;
    if (kr::ParseVariableDeclarations({data + 2, size - 2}, variableCount, scriptCount, decls)) return 0;
    std::string text;
    for (const auto& d : decls) {
        if (d.number >= variableCount || d.dimCount > kr::kMaxDimensions) __builtin_trap();
        kr::TokenReader tokens(d.initText);
        kr::ExprToken t;
        while (tokens.next(t))
            if (t.op == kr::lang::OpByte(kr::lang::ExprOp::PushText)) kr::DecodeTextLiteral(t.operand, text);
        if (tokens.truncated()) __builtin_trap();  // the parser refuses truncated expressions
    }
    return 0;
}
