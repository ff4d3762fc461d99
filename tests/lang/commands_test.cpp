// The command rows, the errno texts and the key-code table of krbin\krc.kbn.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "lang/commands.h"
#include "lang/error_catalogue.h"
#include "lang/keys.h"

namespace kr::lang {
namespace {

// Prefix for the scoped traces below; slot 5 gives "slot 5".
std::string SlotLabel(int slot) {
    return "slot " + std::to_string(slot);
}

// The table is indexed by slot number, so its size of 104 fixes the slots 0 to 103 that the other
// tests address.
TEST(CommandDeclarations, EverySlotIsDeclaredWithUniqueNamesAndValidKindsAndChecks) {
    const auto table = CommandDeclarations();
    ASSERT_EQ(table.size(), 104u);
    std::set<std::string_view> commandNames;
    for (size_t slot = 0; slot < table.size(); ++slot) {
        const CommandDecl& c = table[slot];
        SCOPED_TRACE(SlotLabel(static_cast<int>(slot)) + " " + std::string(c.name));
        EXPECT_TRUE(commandNames.insert(c.name).second) << "command name used twice";
        // Every command, placeholders included, must carry a non-empty note.
        EXPECT_FALSE(c.note.empty());
        // The binder addresses argument ids through a 100-entry presence table.
        EXPECT_LE(c.args.size(), 100u);
        std::set<std::string_view> argNames;
        for (const ArgDecl& a : c.args) {
            EXPECT_TRUE(argNames.insert(a.name).second) << "argument name used twice: " << a.name;
            ASSERT_FALSE(a.name.empty());
            for (char ch : a.name)
                EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) << a.name;
            // The kind's underlying value must be at most 2, and the check number at most 28,
            // where 0 means no check.
            EXPECT_LE(static_cast<int>(a.kind), 2) << a.name;
            EXPECT_LE(a.check, 28) << a.name;
            // Range checks test the integer value only.
            if (a.check != 0) {
                EXPECT_EQ(a.kind, ArgKind::Int) << a.name;
            }
        }
    }
}

// Placeholder slots fall into three disjoint sets: default-handler, binds-only and no-op. Every
// slot outside them must have a real name and a note that is none of the three placeholder notes.
TEST(CommandDeclarations, TrivialSlotsAreTheDefaultBindsOnlyAndNoOpSlots) {
    const std::set<int> defaultSlots = {24, 25, 26, 27, 45, 68, 96, 97, 98, 100, 101, 102, 103};
    const std::set<int> bindsOnly = {0, 14, 52, 53, 54, 59, 71, 84};
    const std::set<int> noOp = {9, 37, 60, 63, 65, 66, 67};
    const auto table = CommandDeclarations();
    for (int slot = 0; slot < 104; ++slot) {
        const CommandDecl& c = table[slot];
        SCOPED_TRACE(SlotLabel(slot) + " " + std::string(c.name));
        if (defaultSlots.count(slot)) {
            EXPECT_EQ(c.note, "default handler: not implemented");
        } else if (bindsOnly.count(slot) || noOp.count(slot)) {
            EXPECT_EQ(c.note, bindsOnly.count(slot) ? "binds only" : "no-op");
            // Placeholder names pad the slot number to two digits: slot 9 gives NOP09 and slot 14
            // gives NOP14.
            std::string label = slot < 10 ? "NOP0" + std::to_string(slot) : "NOP" + std::to_string(slot);
            EXPECT_EQ(c.name, label);
        } else {
            EXPECT_NE(c.note, "default handler: not implemented");
            EXPECT_NE(c.note, "binds only");
            EXPECT_NE(c.note, "no-op");
            EXPECT_NE(c.name.substr(0, 3), "NOP");
        }
        // Binds-only slots are left out here because they may declare arguments.
        if (defaultSlots.count(slot) || noOp.count(slot)) {
            EXPECT_TRUE(c.args.empty());
        }
    }
}

// One expected argument, where id is its index in the command's args vector.
struct ExpectedArg {
    size_t id;
    std::string_view name;
    ArgKind kind;
    int check = -1;  // -1: not stated
};

// One command to spot-check: its slot, its name, its total argument count and a few of its
// arguments by id.
struct SpotCheck {
    int slot;
    std::string_view name;
    size_t argCount;
    std::vector<ExpectedArg> args;
};

// Only some ids are listed per command, but argCount pins the full size, so adding or removing an
// argument anywhere is caught.
TEST(CommandDeclarations, ArgumentsSitAtTheirDocumentedIds) {
    const ArgKind I = ArgKind::Int, T = ArgKind::Text, E = ArgKind::Expr;
    // clang-format off
    const std::vector<SpotCheck> cases = {
        {1, "LAYER", 40, {{0, "NAME", T}, {2, "OPACITY", I, 12}, {12, "MARK", I}, {29, "FILE", T},
                          {33, "MASKPROG", I}, {34, "MASK", T}, {39, "USER2", I}}},
        {2, "LAYERFX", 63, {{0, "SRC", T}, {3, "DST3", T}, {5, "P", I}, {7, "TEXT", T}, {27, "SATURATION", I},
                            {55, "SWIRL", I}, {62, "SPRITE", I}}},
        {4, "LAYERGET", 24, {{1, "EXIST", I}, {8, "MASKPROG", I}, {21, "RESULT", E}, {23, "PY", I}}},
        {5, "CLIPSET", 2, {{0, "SET", I}, {1, "STR", T}}},
        {10, "MSGBOX", 21, {{1, "TEXT", T}, {9, "DEFAULT", T}, {13, "OKCANCEL", I}, {20, "SKIP", I}}},
        {15, "FILEOP", 16, {{0, "FILE", T}, {9, "QUALITY", I}, {10, "LAYER", T}, {15, "CACHESOUND", I}}},
        {21, "TEXTSTYLE", 12, {{0, "SLOT", I}, {2, "FONTNAME", T}, {11, "BOLD", I}}},
        {22, "TEXTSTYLEGET", 19, {{12, "RESERVED", I}, {14, "TEXTW", I}, {17, "TEXT", T}, {18, "RESULT", E}}},
        {29, "GOSUB", 31, {{0, "LABEL", T}, {1, "INT1", I}, {11, "FLOAT1", E}, {20, "FLOAT10", E},
                           {21, "TEXT1", T}, {30, "TEXT10", T}}},
        {40, "LOADDATA", 4, {{0, "FILE", T}, {1, "NO", I, 16}, {3, "LAYER", T}}},
        {46, "MATH", 22, {{1, "A", E}, {2, "B", E}, {3, "TEXT", T}, {4, "SIN", I}, {12, "ATAN2", I},
                          {21, "CRC", I}}},
        {55, "CURSOR", 11, {{0, "MODE", I}, {7, "SYSCURSOR", I}, {10, "LAYER", T}}},
        {62, "RETURN", 30, {{0, "INT1", I}, {10, "FLOAT1", E}, {29, "TEXT10", T}}},
        {69, "SAVEDATA", 4, {{0, "FILE", T}, {1, "NO", I, 16}, {3, "LAYER", T}}},
        {72, "SOUND", 14, {{0, "NAME", T}, {2, "FILE", T}, {5, "FADE", I}, {10, "VOLUME", I}, {13, "MARK", I}}},
        {74, "SOUNDGET", 23, {{8, "FILE", I}, {15, "POSITION", I}, {22, "RESULT", E}}},
        {78, "TASK", 38, {{0, "NAME", T}, {3, "ORDER", I}, {13, "INT10", I}, {14, "FLOAT1", I},
                          {34, "LABEL", T}, {35, "STATE", T}, {37, "NOW", I}}},
        {80, "TASKINFO", 20, {{1, "RESULT", E}, {10, "BASESCRIPT", I}, {16, "CONDDEPTH", I}, {19, "STATE", I}}},
        {81, "MSGSET", 20, {{0, "LAYER", T}, {2, "KEY1", I}, {9, "SKIPKEY4", I}, {15, "CLICKWAIT", I}}},
        {82, "MSGGET", 9, {{1, "MODE", I}, {8, "RESULT", E}}},
        {86, "VARINFO", 19, {{5, "DIM1", I}, {12, "DIM8", I}, {17, "FINDTEXT", T}, {18, "FROM", I}}},
        {87, "WAIT", 2, {{0, "FRAMES", I}, {1, "TIME", I}}},
        {88, "WINDOW", 26, {{0, "WINDOWNO", I}, {1, "TITLE", T}, {21, "ROOT", T}, {25, "SIZEBORDER", I}}},
        {90, "WINDOWGET", 18, {{6, "TITLE", I}, {10, "WIDTH", I}, {17, "MINIMIZE", I}}},
        {92, "PICSET", 3, {{0, "LAYER", T}, {1, "FILE", T}, {2, "INDEX", I}}},
        {99, "DEVCOMMENT", 23, {{0, "MODE", I}, {1, "RESULT", E}, {22, "TEXT", T}}},
    };
    // clang-format on
    const auto table = CommandDeclarations();
    for (const SpotCheck& c : cases) {
        SCOPED_TRACE(SlotLabel(c.slot));
        const CommandDecl& decl = table[c.slot];
        EXPECT_EQ(decl.name, c.name);
        // The ASSERT stops this command before args is indexed by ids that may lie past its end.
        ASSERT_EQ(decl.args.size(), c.argCount);
        for (const ExpectedArg& a : c.args) {
            SCOPED_TRACE(std::string(a.name));
            EXPECT_EQ(decl.args[a.id].name, a.name);
            EXPECT_EQ(decl.args[a.id].kind, a.kind);
            // The check is compared only where a case states one; the default of -1 skips it.
            if (a.check >= 0) {
                EXPECT_EQ(decl.args[a.id].check, a.check);
            }
        }
    }
}

TEST(CommandDeclarations, ErrorSwitchNSitsAtIdNPlusOne) {
    // Switch N sits at id N + 1, so reaching switch 1 at id 2 needs at least three arguments.
    const CommandDecl& c = CommandDeclarations()[13];
    EXPECT_EQ(c.name, "ERRORSWITCH");
    ASSERT_GE(c.args.size(), 3u);
    // Switch 1 (the one the layer command reads) must be reachable through id 2.
    EXPECT_EQ(c.args[2].kind, ArgKind::Int);
}

TEST(CommandDeclarations, ErrnoTextsFollowTheHostNumbering) {
    const auto texts = ErrnoTexts();
    // The texts are indexed by the host's errno values, so each constant used below must be under
    // 37 on the host.
    ASSERT_EQ(texts.size(), 37u);
    for (std::string_view t : texts) {
        EXPECT_FALSE(t.empty());
        // Only printable ASCII is allowed, from space to tilde.
        for (char ch : t) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << t;
    }
    EXPECT_EQ(texts[0], "No error");
    EXPECT_EQ(texts[ENOENT], "No such file or directory");
    EXPECT_EQ(texts[EACCES], "Permission denied");
    EXPECT_EQ(texts[EEXIST], "File exists");
    EXPECT_EQ(texts[EISDIR], "Is a directory");
    EXPECT_EQ(texts[ENOSPC], "No space left on device");
    EXPECT_EQ(texts[EROFS], "Read-only file system");
    EXPECT_EQ(texts[ENAMETOOLONG], "File name too long");
}

TEST(CommandDeclarations, KeyCodeTableCoversEveryTrackedInputCodeOnce) {
    // The codes the input update steps: the any-key code, the mouse codes and the tracked keys.
    std::vector<int> stepped = {0, 1, 2, 4, 5, 6, 7, 0x08, 0x09, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x1B};
    auto range = [&](int first, int last) {
        for (int code = first; code <= last; ++code) stepped.push_back(code);
    };
    range(0x20, 0x28);
    range(0x2C, 0x39);
    range(0x41, 0x5A);
    range(0x60, 0x87);
    range(0x90, 0x91);
    range(0xA0, 0xA5);
    range(0xBA, 0xC0);
    range(0xDB, 0xDE);
    range(0xE2, 0xE2);
    // 7 any-key and mouse codes (0 to 7 without 3), and 117 key codes: 8 single codes plus 109
    // from the ranges (9 + 14 + 26 + 40 + 2 + 6 + 7 + 4 + 1).
    ASSERT_EQ(stepped.size(), 7u + 117u);

    const auto& table = kKeyCodeTable;
    EXPECT_EQ(table[0], 0) << "the first key variable is the any-key code";
    // Only the first 129 entries are key variables; each stepped code must occur among them
    // exactly once.
    std::multiset<int> used(table.begin(), table.begin() + 129);
    for (int code : stepped) EXPECT_EQ(used.count(code), 1u) << "input code " << code;
    // 129 distinct values means no code repeats, which leaves 5 entries for codes outside the
    // stepped list.
    EXPECT_EQ(std::set<int>(used.begin(), used.end()).size(), 129u) << "an input code appears twice";
    // Every entry from 129 to the end of the table must be 0.
    for (size_t k = 129; k < table.size(); ++k) EXPECT_EQ(table[k], 0) << "entry " << k;
}

}  // namespace
}  // namespace kr::lang
