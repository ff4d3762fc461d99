// The SDL key map names keys as scripts do; the codes come from the language's key table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lang/keys.h"
#include "platform/sdl_keymap.h"

namespace kr {
namespace {

std::set<std::string>& AskedNames() {
    static std::set<std::string> names;
    return names;
}

uint8_t RecordingLookup(std::string_view name) {
    AskedNames().emplace(name);
    return lang::PressableKeyCode(name);
}

TEST(SdlKeyMap, EveryNamedKeyIsAPressableKeyOfTheTable) {
    for (bool japanese : {false, true}) {
        AskedNames().clear();
        uint8_t table[SDL_NUM_SCANCODES];
        BuildScancodeTable(table, japanese, RecordingLookup);
        EXPECT_GT(AskedNames().size(), 100u);
        for (const std::string& name : AskedNames())
            EXPECT_NE(lang::PressableKeyCode(name), 0) << name << " is not a key of the table";
        EXPECT_EQ(table[SDL_SCANCODE_A], lang::KeyCode("A"));
        EXPECT_EQ(table[SDL_SCANCODE_Z], lang::KeyCode("Z"));
        EXPECT_EQ(table[SDL_SCANCODE_0], lang::KeyCode("0"));
        EXPECT_EQ(table[SDL_SCANCODE_F24], lang::KeyCode("F24"));
        EXPECT_EQ(table[SDL_SCANCODE_LALT], lang::KeyCode("LALT"));
        // The key right of P follows the printed layout.
        EXPECT_EQ(table[SDL_SCANCODE_LEFTBRACKET], japanese ? lang::KeyCode("AT") : lang::KeyCode("LBRACKET"));
    }
}

}  // namespace
}  // namespace kr
