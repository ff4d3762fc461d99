// The text-table commands: TEXTLOAD reads a comma-separated file into a string array,
// TEXTCOUNT counts its fields.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "files/file_access.h"
#include "files/script_paths.h"
#include "files/text_table.h"
#include "lang/commands.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Command and argument numbers are resolved at compile time from the command names.
constexpr uint8_t kCmdTextLoad = lang::CommandNumber("TEXTLOAD");
constexpr uint8_t kCmdTextCount = lang::CommandNumber("TEXTCOUNT");

enum : int {
    kLoadFile = lang::ArgId("TEXTLOAD", "FILE"),
    kLoadVar = lang::ArgId("TEXTLOAD", "VAR"),
    kCountFile = lang::ArgId("TEXTCOUNT", "FILE"),
    kCountSwitch = lang::ArgId("TEXTCOUNT", "COUNT"),
    kCountVar = lang::ArgId("TEXTCOUNT", "VAR"),
};

}  // namespace

int TextLoadHandler(Engine& engine) {
    if (BindArguments(engine, kCmdTextLoad) != 0) return -1;
    std::vector<uint8_t> bytes;
    if (LoadScriptFile(engine, ArgString(engine, kLoadFile), bytes) != 0) return -1;
    // TEXTLOAD appends CR LF, so an empty line after the file's last line end, or a last line of
    // only blanks, yields one empty field that is stored as an element. TEXTCOUNT appends nothing
    // and skips such fields.
    bytes.push_back('\r');
    bytes.push_back('\n');
    uint32_t v = 0;
    int64_t ignored = 0;
    // When the variable cannot be bound, the command ends with 0 unless a quit was requested.
    if (!ArgVariable(engine, kLoadVar, v, ignored)) return engine.core.quitRequested ? -1 : 0;
    // Fields go to elements 0, 1, 2 ... of the variable; those beyond its last element are
    // dropped (StoreText refuses them without a report).
    int64_t next = 0;
    bool failed = false;
    SplitTextTable(bytes, [&](std::string_view field, bool) {
        if (failed) return;
        (void)StoreText(engine, v, next++, field);
        // After a store raises a quit request, the remaining fields are skipped but the split
        // still runs to the end.
        failed = engine.core.quitRequested.get();
    });
    return failed ? -1 : 0;
}

int TextCountHandler(Engine& engine) {
    if (BindArguments(engine, kCmdTextCount) != 0) return -1;
    // Without the COUNT switch the command does nothing, and the file is not even read.
    if (!ArgGiven(engine, kCountSwitch)) return 0;
    std::vector<uint8_t> bytes;
    if (LoadScriptFile(engine, ArgString(engine, kCountFile), bytes) != 0) return -1;
    uint32_t v = 0;
    int64_t index = 0;
    // The count goes into the single element that `index` names.
    if (!ArgVariable(engine, kCountVar, v, index)) return engine.core.quitRequested ? -1 : 0;
    (void)StoreInt(engine, v, index, CountTextTableFields(bytes));
    return engine.core.quitRequested ? -1 : 0;
}

}  // namespace kr
