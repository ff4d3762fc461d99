#pragma once
// Evaluation of a constant text expression while a program is being prepared: the label
// arguments of jumps and calls are resolved once at load when they are literal texts.
#include <cstdint>
#include <span>
#include <string>

namespace kr {

struct Engine;

// Evaluates `expr` when it is a constant text: text literals (`M`) joined by `+`. Returns
// false for anything else; a variable token also sets engine.vm.loadError. Until the full
// evaluator exists this covers exactly what the label pre-resolution needs.
[[nodiscard]] bool EvaluateLoadTimeText(Engine& engine, std::span<const uint8_t> expr, std::string& out);

}  // namespace kr
