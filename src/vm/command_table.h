#pragma once
// The 104 command slots: the handler of every command number.
#include <array>
#include <cstdint>

namespace kr {

struct Engine;

// A command handler: 0 lets the task go on with its next instruction in this slice, any other
// value ends the slice; -1 after a reported error.
using CommandHandler = int (*)(Engine& engine);

using CommandTable = std::array<CommandHandler, 104>;

// The handler of every slot without an implementation: error 900050 with stop, at the
// instruction's place; -1.
int DefaultHandler(Engine& engine);

// Stores DefaultHandler in all 104 slots, then the implemented commands in theirs. Called by
// the loader of krbin\krc.kbn once the declarations are read.
void FillCommandTable(Engine& engine);

// Whether slot `number` has a handler of its own rather than DefaultHandler (what the guide's
// table of commands reports as working).
bool CommandImplemented(uint32_t number);

// The handler in slot `number`; DefaultHandler for numbers outside the table.
CommandHandler CommandHandlerFor(const Engine& engine, uint32_t number);

}  // namespace kr
