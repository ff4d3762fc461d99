/*
 * Folds a load-time token expression on a stack of texts: literals push, `+` joins the top two,
 * and any other token, a stack underflow, a truncated stream or a leftover value makes it fail.
 */
#include "vm/load_eval.h"

#include <vector>

#include "core/sjis.h"
#include "engine/engine.h"
#include "vm/script_format.h"
#include "core/forbidden.h"

namespace kr {

bool EvaluateLoadTimeText(Engine& engine, std::span<const uint8_t> expr, std::string& out) {
    std::vector<std::string> stack;
    TokenReader tokens(expr);
    ExprToken t;
    while (tokens.next(t)) {
        switch (t.op) {
            case 'M': {
                // At most 1024 pending texts are allowed.
                if (stack.size() >= 1024) return false;
                std::string text;
                DecodeTextLiteral(t.operand, text);
                stack.push_back(std::move(text));
                break;
            }
            case '+': {
                if (stack.size() < 2) return false;
                std::string right = std::move(stack.back());
                stack.pop_back();
                std::string& left = stack.back();
                left += right;
                // The joined text is cut with SjisCutLength, so repeated joins never grow past
                // kMaxTextValue.
                left.resize(SjisCutLength(left, kMaxTextValue));
                break;
            }
            case 'H':
            case 'V':
            case 'v':
                // Variables have no value while a program loads.
                engine.vm.loadError = true;
                return false;
            default:
                return false;
        }
    }
    // Two literals without a `+` leave two texts on the stack and fail.
    if (tokens.truncated() || stack.size() != 1) return false;
    out = std::move(stack.front());
    return true;
}

}  // namespace kr
