// The engine's own message boxes: the Japanese font is found, the texts are laid out and drawn
// with real glyphs, and on an X server (Xvfb) the box the engine shows is that drawing, answers
// the keyboard and reads correctly whatever X fonts the desktop has.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/virtual_display.h"
#include "krcom/compile_game.h"
#include "platform/message_box_window.h"
#include "test_support.h"

namespace fs = std::filesystem;

// fontconfig keeps caches of its own that LeakSanitizer sees as leaks at the test's exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace kr {
namespace {

using test::TempDir;
using test::VirtualDisplay;

const char* const kCloseQuestion = "終了します。よろしいですか？";

MessageBoxContent Content(const std::string& text, std::vector<std::string> buttons = {"OK"}) {
    MessageBoxContent c;
    c.captionUtf8 = "caption";
    c.textUtf8 = text;
    c.buttonsUtf8 = std::move(buttons);
    return c;
}

size_t InkIn(const std::vector<uint32_t>& pixels, int width, const BoxRect& r) {
    const uint32_t background = pixels[0];
    size_t ink = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) ink += pixels[size_t(y) * size_t(width) + size_t(x)] != background;
    return ink;
}

TEST(MessageBoxDrawing, JapaneseTextIsDrawnWithRealGlyphs) {
    auto font = MessageBoxFont::Open();
    ASSERT_TRUE(font) << "no Japanese font through fontconfig (fonts-ipafont-gothic)";
    for (char32_t c : DecodeUtf8(kCloseQuestion)) EXPECT_TRUE(font->hasGlyph(c)) << "U+" << std::hex << uint32_t(c);
    // Every character leaves ink of its own: no blank and no shared missing-glyph box.
    std::vector<std::vector<uint32_t>> singles;
    for (char32_t c : DecodeUtf8("終了よろしいですか")) {
        // The character in UTF-8 (three bytes in this range).
        MessageBoxContent content = Content("");
        content.textUtf8 += char(0xE0 | (c >> 12));
        content.textUtf8 += char(0x80 | ((c >> 6) & 0x3F));
        content.textUtf8 += char(0x80 | (c & 0x3F));
        const MessageBoxLayout layout = LayOutMessageBox(*font, content);
        auto pixels = DrawMessageBox(*font, content, layout, 0);
        EXPECT_GT(InkIn(pixels, layout.width, layout.textArea), 20u) << "U+" << std::hex << uint32_t(c);
        for (const auto& other : singles) EXPECT_NE(pixels, other) << "U+" << std::hex << uint32_t(c);
        singles.push_back(std::move(pixels));
    }
}

TEST(MessageBoxDrawing, LinesWrapAndButtonsSitAtTheRight) {
    auto font = MessageBoxFont::Open();
    if (!font) GTEST_SKIP() << "no Japanese font";
    const MessageBoxContent two = Content("一行目\n二行目", {"はい", "いいえ"});
    const MessageBoxLayout layout = LayOutMessageBox(*font, two);
    ASSERT_EQ(layout.lines.size(), 2u);
    EXPECT_EQ(layout.lines[1], DecodeUtf8("二行目"));
    ASSERT_EQ(layout.buttons.size(), 2u);
    EXPECT_LT(layout.buttons[0].x + layout.buttons[0].width, layout.buttons[1].x);
    EXPECT_EQ(layout.buttons[1].x + layout.buttons[1].width + 16, layout.width);
    EXPECT_GE(layout.buttons[0].y, layout.textArea.y + layout.textArea.height);
    // A long line wraps inside the box.
    const MessageBoxLayout wide = LayOutMessageBox(*font, Content(std::string(300, 'x')));
    EXPECT_GT(wide.lines.size(), 1u);
    EXPECT_LE(wide.textArea.width, wide.width);
    // The focused button is marked.
    EXPECT_NE(DrawMessageBox(*font, two, layout, 0), DrawMessageBox(*font, two, layout, 1));
    // Malformed UTF-8 becomes replacement characters, not a crash.
    EXPECT_EQ(DecodeUtf8("a\xFF\xE3\x81"), std::u32string(U"a\uFFFD\uFFFD\uFFFD"));
}

// The box a running engine shows on Xvfb, read back from the screen.
struct ShownBox {
    bool found = false;
    int x = 0, y = 0, width = 0, height = 0;
};

ShownBox FindBox(const VirtualDisplay& display, const std::string& caption) {
    ShownBox box;
    auto r = test::RunProgram("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--name", caption, "getwindowgeometry", "--shell"},
                              {"DISPLAY=" + display.name()}, 15000);
    if (r.exitCode != 0) return box;
    auto value = [&](const std::string& key) {
        size_t at = r.out.find(key + "=");
        return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + key.size() + 1));
    };
    box = {true, value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    return box;
}

// How many pixels of the drawing differ on the screen at the box's place.
size_t DifferenceOnScreen(const VirtualDisplay& display, const ShownBox& box, const std::vector<uint32_t>& drawn) {
    const VirtualDisplay::Screen s = display.screen();
    size_t differ = 0;
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x) {
            const int sx = box.x + x, sy = box.y + y;
            if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) {
                ++differ;
                continue;
            }
            differ += (s.at(sx, sy) & 0xFFFFFF) != (drawn[size_t(y) * size_t(box.width) + size_t(x)] & 0xFFFFFF);
        }
    return differ;
}

struct WindowGame {
    TempDir dir;
    bool ok = false;
    explicit WindowGame(const std::string& script, const std::string& project = {}) {
        ok = test::CompileGame(dir.path(), {{"main.krs", script}},
                               "width = 320\nheight = 240\ntitle = \"KR box\"\nscripts = main.krs\n" + project)
                 .exitCode == 0;
    }
    // The engine running the game in a window on `display` for at most `frames` frames.
    std::unique_ptr<test::BackgroundProcess> run(const VirtualDisplay& display, int frames) const {
        std::vector<std::string> env = display.env();
        env.push_back("XDG_RUNTIME_DIR=" + dir.path().string());
        return std::make_unique<test::BackgroundProcess>(
            KR_ENGINE_EXE, std::vector<std::string>{(dir / "game").string(), "--frames", std::to_string(frames)}, env);
    }
};

TEST(MessageBoxOnX, TheErrorDialogShowsTheTextAsDrawnAndEnterClosesIt) {
    VirtualDisplay display(1024, 768);
    auto font = MessageBoxFont::Open();
    if (!display.ready() || !fs::exists("/usr/bin/xdotool") || !font) GTEST_SKIP() << "no Xvfb, xdotool or font";
    WindowGame game("*SYSTEM_START\nWAIT 5\nGOTO \"NOWHERE\"\n");
    ASSERT_TRUE(game.ok);
    auto running = game.run(display, 3000);
    test::BackgroundProcess& engine = *running;
    ASSERT_TRUE(engine.started());
    const ShownBox box = FindBox(display, "KIRUNE Debug Info.");
    ASSERT_TRUE(box.found) << "no error dialog";

    MessageBoxContent content = Content(
        "[対象ファイル]\nmain.krs\n\n[場所]\n3 行目\n\n[内容]\n\nラベル[NOWHERE]が見つかりません。");
    content.captionUtf8 = "KIRUNE Debug Info.";
    const MessageBoxLayout layout = LayOutMessageBox(*font, content);
    ASSERT_EQ(box.width, layout.width);
    ASSERT_EQ(box.height, layout.height);
    const std::vector<uint32_t> drawn = DrawMessageBox(*font, content, layout, 0);
    EXPECT_GT(InkIn(drawn, layout.width, layout.textArea), 500u);
    EXPECT_TRUE(test::WaitFor([&] { return DifferenceOnScreen(display, box, drawn) == 0; }, 5000))
        << DifferenceOnScreen(display, box, drawn) << " pixels differ from the drawing of the text";

    // The key goes to the focused window (the box goes away on the press, before the release).
    auto focus = test::RunProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "KIRUNE Debug Info.", "windowfocus", "--sync"},
                                  {"DISPLAY=" + display.name()}, 15000);
    EXPECT_EQ(focus.exitCode, 0) << focus.err;
    auto key = test::RunProgram("/usr/bin/xdotool", {"key", "Return"}, {"DISPLAY=" + display.name()}, 15000);
    EXPECT_EQ(key.exitCode, 0) << key.err;
    EXPECT_TRUE(test::WaitFor([&] { return !engine.running(); }, 10000)) << "the engine did not end after the dialog";
    EXPECT_EQ(engine.stop(), 2);
}

// The close question under a window manager: the arrow key moves the focus to いいえ (the game
// goes on), Escape answers いいえ as well, and Enter on はい ends the game normally.
void AnswerTheCloseQuestionWithTheKeyboard(const WindowGame& game) {
    VirtualDisplay display(1024, 768);
    auto font = MessageBoxFont::Open();
    if (!display.ready() || !fs::exists("/usr/bin/xdotool") || !fs::exists("/usr/bin/openbox") || !font)
        GTEST_SKIP() << "no Xvfb, xdotool, openbox or font";
    auto wm = test::StartOpenbox(display);
    if (!wm) GTEST_SKIP() << "openbox did not come up on the virtual display";
    ASSERT_TRUE(game.ok);
    auto running = game.run(display, 6000);
    test::BackgroundProcess& engine = *running;
    ASSERT_TRUE(engine.started());
    auto xdotool = [&](std::vector<std::string> args) {
        return test::RunProgram("/usr/bin/xdotool", args, {"DISPLAY=" + display.name()}, 15000);
    };
    // The box carries the game's title: the window of that name that is not the game's.
    auto windows = [&] {
        auto r = xdotool({"search", "--onlyvisible", "--name", "KR box"});
        std::vector<std::string> ids;
        for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) ids.push_back(r.out.substr(at, end - at));
        return ids;
    };
    ASSERT_TRUE(test::WaitFor([&] { return windows().size() == 1; }, 10000));
    const std::string main = windows()[0];
    for (const std::vector<std::string>& answer : {std::vector<std::string>{"Right", "Return"}, {"Escape"}, {"Return"}}) {
        SCOPED_TRACE(answer[0]);
        ASSERT_EQ(xdotool({"windowactivate", "--sync", main, "key", "alt+F4"}).exitCode, 0);
        std::string box;
        ASSERT_TRUE(test::WaitFor([&] {
            for (const std::string& id : windows())
                if (id != main) box = id;
            return !box.empty();
        }, 10000)) << "no close question";
        // The box is modal: keys answer it whether it or the game's window has the focus.
        std::vector<std::string> keys = {"key", "--delay", "100"};
        keys.insert(keys.end(), answer.begin(), answer.end());
        ASSERT_EQ(xdotool(keys).exitCode, 0);
        if (answer[0] != "Return") {
            ASSERT_TRUE(test::WaitFor([&] { return windows().size() == 1; }, 10000)) << "the question stayed";
            test::WaitFor([] { return false; }, 500);
            EXPECT_TRUE(engine.running()) << "いいえ ended the game";
        }
    }
    EXPECT_TRUE(test::WaitFor([&] { return !engine.running(); }, 10000));
    EXPECT_EQ(engine.stop(), 0);
}

TEST(MessageBoxOnX, TheCloseQuestionAnswersTheKeyboard) {
    AnswerTheCloseQuestionWithTheKeyboard(WindowGame("*SYSTEM_START\nLOOP\n  WAIT 1\nNEXT\n"));
}

// A script that never yields, on the frame thread: the close request still reaches it, inside
// its pass, and the question is answered as for a game that waits.
TEST(MessageBoxOnX, TheCloseQuestionReachesARunawayScriptOnTheFrameThread) {
    AnswerTheCloseQuestionWithTheKeyboard(
        WindowGame("INT n = 0\n*SYSTEM_START\nLOOP\n  n += 1\nNEXT\n", "tick_on_thread = 1\n"));
}

}  // namespace
}  // namespace kr
