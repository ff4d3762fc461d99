// The commands that reach the desktop: the clipboard (CLIPSET, CLIPGET) and the registry
// (REGREAD, answered from the game's registry file). Texts are converted between Shift-JIS and
// UTF-8 at the platform boundary.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/sjis.h"
#include "engine/engine.h"
#include "files/file_access.h"
#include "files/registry_file.h"
#include "lang/commands.h"
#include "platform/system.h"
#include "vm/binding.h"
#include "vm/variables.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr uint8_t kCmdClipSet = lang::CommandNumber("CLIPSET");
constexpr uint8_t kCmdClipGet = lang::CommandNumber("CLIPGET");
constexpr uint8_t kCmdRegRead = lang::CommandNumber("REGREAD");

enum : int {
    kSet = lang::ArgId("CLIPSET", "SET"),
    kSetText = lang::ArgId("CLIPSET", "STR"),
    kGet = lang::ArgId("CLIPGET", "GET"),
    kGetVar = lang::ArgId("CLIPGET", "VAR"),
    kRegKey = lang::ArgId("REGREAD", "KEY"),
    kRegValue = lang::ArgId("REGREAD", "VALUE"),
    kRegVar = lang::ArgId("REGREAD", "VAR"),
};

constexpr size_t kClipboardLimit = 1024;  // bytes of Shift-JIS text CLIPGET takes
constexpr size_t kRegistryValueLimit = 1023;

// The roots a key path may start with, spelt exactly.
constexpr std::array<std::string_view, 7> kRegistryRoots = {
    "HKEY_CLASSES_ROOT\\", "HKEY_CURRENT_USER\\",     "HKEY_LOCAL_MACHINE\\", "HKEY_USERS\\",
    "HKEY_PERFORMANCE_DATA\\", "HKEY_CURRENT_CONFIG\\", "HKEY_DYN_DATA\\",
};

// The clipboard text as CLIPGET stores it: the first 1024 bytes without cutting a two-byte
// character, then every byte of value 31 or below dropped.
std::string ClipboardForScript(std::string_view sjis) {
    sjis = sjis.substr(0, SjisCutLength(sjis, kClipboardLimit));
    std::string out;
    for (size_t i = 0; i < sjis.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(sjis[i]);
        if (IsSjisLeadByte(b) && i + 1 < sjis.size()) {
            out.append(sjis.substr(i, 2));
            ++i;
        } else if (b > 31) {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

// The registry file's value of the key, read quietly from the game's files.
bool ReadRegistryValue(Engine& engine, std::string_view key, std::string_view valueName, std::string& out) {
    FileLocation location;
    if (locateFile(engine, location, kRegistryFileName, false) <= 0) return false;
    if (readLocatedFile(engine, location, kRegistryFileName) != 0) return false;
    std::string_view text(reinterpret_cast<const char*>(location.data.data()), location.data.size());
    std::string value;
    if (!FindRegistryValue(text, Cp932ToUtf8(key), Cp932ToUtf8(valueName), value)) return false;
    out = Utf8ToCp932(value);
    out.resize(SjisCutLength(out, kRegistryValueLimit));
    return true;
}

}  // namespace

int ClipSetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdClipSet) != 0) return -1;
    if (!ArgGiven(engine, kSet) || !ArgGiven(engine, kSetText)) return 0;
    (void)engine.platform.setClipboardText(Cp932ToUtf8(ArgString(engine, kSetText)));
    return 0;
}

int ClipGetHandler(Engine& engine) {
    if (BindArguments(engine, kCmdClipGet) != 0) return -1;
    if (!ArgGiven(engine, kGet)) return 0;
    std::string utf8;
    if (!engine.platform.clipboardText(utf8)) return -1;
    uint32_t v = 0;
    int64_t index = 0;
    if (!ArgVariable(engine, kGetVar, v, index)) return engine.core.quitRequested ? -1 : 0;
    (void)StoreText(engine, v, index, ClipboardForScript(Utf8ToCp932(utf8)));
    return engine.core.quitRequested ? -1 : 0;
}

int RegReadHandler(Engine& engine) {
    if (BindArguments(engine, kCmdRegRead) != 0) return -1;
    std::string key;
    if (ArgGiven(engine, kRegKey)) {
        key = ArgString(engine, kRegKey);
        for (size_t i = 0; i < key.size(); ++i) {
            if (IsSjisLeadByte(static_cast<uint8_t>(key[i]))) ++i;
            else if (key[i] == '/') key[i] = '\\';
        }
        bool known = false;
        for (std::string_view root : kRegistryRoots) known = known || key.starts_with(root);
        if (!known) return 0;
    }
    uint32_t v = 0;
    int64_t index = 0;
    if (!ArgVariable(engine, kRegVar, v, index)) return engine.core.quitRequested ? -1 : 0;
    std::string value;
    const bool found = !key.empty() && ReadRegistryValue(engine, key, ArgString(engine, kRegValue), value);
    const VariableRecord* record = FindVariable(engine, v);
    if (record && record->type == kVarText)
        (void)StoreText(engine, v, index, found ? std::string_view(value) : std::string_view());
    else if (!found)
        (void)StoreInt(engine, v, index, 0);
    return engine.core.quitRequested ? -1 : 0;
}

}  // namespace kr
