// krcom --list-commands: every command of the language with whether this engine carries it
// out, as the Markdown table the guide shows. The table comes from the command rows and the
// engine's command table, so the guide cannot drift from them (a test compares the two).
#include <ostream>
#include <string_view>

#include "krcom.h"
#include "lang/commands.h"
#include "vm/command_table.h"

namespace krcom {

namespace {

// Slots without a command of their own (placeholders) are left out of the listing.
bool Placeholder(const kr::lang::CommandDecl& c) {
    return c.note == kr::lang::kBindsOnly || c.note == kr::lang::kNoOp || c.note == kr::lang::kDefault;
}

// The row's note without the remark on how the handler reads its records, which is the
// engine's business, not the author's.
std::string_view AuthorNote(std::string_view note) {
    const size_t remark = note.find(" (not bound");
    return remark == std::string_view::npos ? note : note.substr(0, remark);
}

}  // namespace

void ListCommands(std::ostream& out) {
    out << "| Command | Works | What it does |\n|---|---|---|\n";
    const auto commands = kr::lang::CommandDeclarations();
    for (size_t n = 0; n < commands.size(); ++n) {
        const kr::lang::CommandDecl& c = commands[n];
        if (Placeholder(c)) continue;
        out << "| `" << c.name << "` | " << (kr::CommandImplemented(static_cast<uint32_t>(n)) ? "yes" : "not yet")
            << " | " << AuthorNote(c.note) << " |\n";
    }
}

}  // namespace krcom
