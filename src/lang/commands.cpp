/*
 * Exposes the header's compile-time command table as a span of declarations, one per slot.
 */
#include "lang/commands.h"

namespace kr::lang {

// The span views the static table, so it stays valid for the whole program.
std::span<const CommandDecl> CommandDeclarations() {
    return kCommands;
}

}  // namespace kr::lang
