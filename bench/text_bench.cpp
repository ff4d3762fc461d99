// Typing a 1920x1080 page of 800 two-byte characters at 32 pixels, antialiased, into a layer:
// with a cold glyph cache (every character rasterised again) and a warm one, against SDL2_ttf
// rendering the same lines with the same font file in the same run (TTF_RenderUTF8_Blended
// per line, blitted onto a 1920x1080 surface). And the cost of typing one character in a frame
// through the message step, as a share of a 60 Hz frame. Ratios are printed at the end.
#include <SDL.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/subsystems.h"
#include "graphics/layer.h"
#include "platform/system.h"
#include "text/glyph.h"
#include "text/message_text.h"
#include "text/text_state.h"
#include "vm/script_task.h"

namespace {

using namespace kr;

// The page is 16 lines of 50 characters, 800 in all, each drawn in a 32 by 32 cell, so it fills
// 1600 by 512 pixels of the 1920 by 1080 layer.
constexpr int kWidth = 1920, kHeight = 1080, kCell = 32, kPerLine = 50, kLines = 16;

// 800 characters of ordinary Japanese prose (kana and kanji), as UTF-8 lines of 50.
std::vector<std::string> PageLines() {
    const std::string prose =
        "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー"
        "泣いていた事だけは記憶している。吾輩はここで始めて人間というものを見た。しかもあとで聞くとそれは書生という"
        "人間中で一番獰悪な種族であったそうだ。この書生というのは時々我々を捕えて煮て食うという話である。しかしその"
        "当時は何という考もなかったから別段恐しいとも思わなかった。ただ彼の掌に載せられてスーと持ち上げられた時何だ"
        "かフワフワした感じがあったばかりである。掌の上で少し落ちついて書生の顔を見たのがいわゆる人間というものの見"
        "始であろう。";
    // The prose is converted to CP932 so that it can be cut two bytes at a time, one character per
    // slice; this relies on every character here taking two bytes in that encoding.
    const std::string sjis = Utf8ToCp932(prose);
    std::vector<std::string> lines;
    size_t at = 0;
    for (int l = 0; l < kLines; ++l) {
        std::string line;
        for (int c = 0; c < kPerLine; ++c) {
            line += sjis.substr(at, 2);
            // The offset wraps to the start of the prose whenever it runs out, so the page always
            // gets 16 full lines, whatever the prose's length.
            at = (at + 2) % sjis.size();
        }
        // Each line goes back to UTF-8 so that SDL2_ttf renders exactly the characters the engine
        // draws.
        lines.push_back(Cp932ToUtf8(line));
    }
    return lines;
}

struct Page {
    // The platform is declared before the engine because members are built in declaration order,
    // and the engine is constructed from the dereferenced platform.
    std::unique_ptr<Platform> platform = CreateHeadlessPlatform();
    Engine engine{*platform};
    TreeItem* layer = nullptr;
    std::vector<std::string> lines = PageLines();  // UTF-8
    std::vector<std::string> sjisLines;

    Page() {
        WindowState& ws = engine.windows;
        ws.configuredWidth = ws.screenWidth = kWidth;
        ws.configuredHeight = ws.screenHeight = kHeight;
        // The screen buffer has one row more than the screen, plus 4 bytes: 1920 * 1081 * 4 + 4 =
        // 8,302,084 bytes, all zero.
        ws.screenBuffer.assign(static_cast<size_t>(kWidth) * (kHeight + 1) * 4 + 4, 0);
        ws.records[0].created = true;
        SelectPixelRoutines(engine);
        BuildBlendTables(engine);
        // Set-up steps run in this order, and any failure aborts, because a benchmark on a
        // half-built engine would measure nothing useful.
        if (BuildObjectTrees(engine) != 0) std::abort();
        InitMessageText(engine);
        InitFonts(engine);
        LayerLookup lookup;
        if (findLayer(engine, "text", lookup) != 0) std::abort();
        layer = createPictureLayer(engine, lookup.path, 1);
        PixelBuffer buffer;
        if (!layer || allocatePixels(engine, buffer, kWidth, kHeight, {}, false) != 0) std::abort();
        // The 1920 by 1080 buffer is moved into the layer, so the layer owns the pixels that every
        // draw writes to.
        replaceLayerPixels(layer, std::move(buffer), kWidth, kHeight, true);
        for (const std::string& l : lines) sjisLines.push_back(Utf8ToCp932(l));
    }
    std::string fontFile() const {
        // The face is looked up by its CP932 name, and its file is handed to SDL2_ttf so both
        // renderers use the same font.
        const int face = FindFace(engine, Utf8ToCp932("ＭＳ ゴシック"));
        if (face < 0) std::abort();
        return engine.text.faces[static_cast<size_t>(face)].file;
    }
    void draw() {
        CharacterStyle style;
        style.width = style.height = kCell;
        for (size_t l = 0; l < sjisLines.size(); ++l) {
            int64_t x = 0;
            const std::string& line = sjisLines[l];
            // DrawCharacter's result is added to x, so each character starts where the last one
            // ended, and every line restarts at x = 0 one cell lower.
            for (size_t at = 0; at < line.size(); at += 2)
                x += DrawCharacter(engine, std::string_view(line).substr(at, 2), style, 0, x,
                                   static_cast<int64_t>(l) * kCell, layer);
        }
    }
};

void OwnPage(benchmark::State& state, bool cold) {
    Page page;
    // The first draw, outside the timed loop, fills the glyph cache, so the warm variant measures
    // only cache hits.
    page.draw();
    for (auto _ : state) {
        // Emptying the cache before each pass makes every one of the 800 characters rasterise
        // again.
        if (cold) page.engine.text.glyphs.clear();
        page.draw();
        benchmark::DoNotOptimize(LayerOf(page.layer)->pixels.data());
    }
    // The glyph count reports how many distinct glyphs the cache holds after the last pass.
    state.counters["glyphs"] = static_cast<double>(page.engine.text.glyphs.size());
}

void SdlTtfPage(benchmark::State& state) {
    Page page;
    if (TTF_Init() != 0) {
        state.SkipWithError("TTF_Init failed");
        return;
    }
    TTF_Font* font = TTF_OpenFont(page.fontFile().c_str(), kCell);
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!font || !target) {
        state.SkipWithError("SDL2_ttf cannot open the font");
        return;
    }
    const SDL_Color white{255, 255, 255, 255};
    for (auto _ : state) {
        for (size_t l = 0; l < page.lines.size(); ++l) {
            // Each line is rendered to its own surface, blitted at the line's top, then freed, so
            // the loop includes SDL2_ttf's allocation cost.
            SDL_Surface* line = TTF_RenderUTF8_Blended(font, page.lines[l].c_str(), white);
            SDL_Rect at{0, static_cast<int>(l) * kCell, 0, 0};
            SDL_BlitSurface(line, nullptr, target, &at);
            SDL_FreeSurface(line);
        }
        benchmark::DoNotOptimize(target->pixels);
    }
    SDL_FreeSurface(target);
    TTF_CloseFont(font);
    TTF_Quit();
}

// One message step that finds exactly one character due (the clock moves on by its delay).
void TypeOneCharacter(benchmark::State& state) {
    Page page;
    MessageText& m = *page.engine.text.message;
    m.layer = page.layer;
    m.width = m.height = kCell;
    // A speed of 16 pairs with the 16 passed to sleep in the loop, so that each step finds one
    // character due.
    m.speed = 16;
    ScriptTask task;
    // InitMessageText clears the message state, so the layer, cell size and speed must be set
    // again before the page is appended.
    auto refill = [&] {
        InitMessageText(page.engine);
        m.layer = page.layer;
        m.width = m.height = kCell;
        m.speed = 16;
        for (const std::string& line : page.sjisLines)
            if (AppendMessageText(page.engine, line) != 0) std::abort();
        if (EndMessage(page.engine, task) != 0) std::abort();
    };
    refill();
    page.draw();  // a warm cache, as in a game after its first page
    for (auto _ : state) {
        page.engine.platform.sleep(16);
        MessageStep(page.engine, task);
        // Once the message waits, the page has been typed out; refilling it is kept outside the
        // measured time.
        if (m.waiting) {
            state.PauseTiming();
            refill();
            state.ResumeTiming();
        }
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                // Times are keyed by the registered benchmark name, which main uses again to look
                // them up.
                real[r.run_name.str()] = r.GetAdjustedRealTime();
                cpu[r.run_name.str()] = r.GetAdjustedCPUTime();
            }
    }
    // In each benchmark's time unit (ms here). Processor time is steadier on a busy machine.
    std::map<std::string, double> real, cpu;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("Page800/own_cold_cache", OwnPage, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Page800/own_warm_cache", OwnPage, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Page800/sdl2_ttf_blended", SdlTtfPage)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TypeOneCharacter", TypeOneCharacter)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* what, const std::string& ours, const std::string& peer) {
        auto& t = reporter.real;
        auto& c = reporter.cpu;
        // A ratio is printed only when both benchmarks ran, for example when a filter skipped
        // neither.
        if (!t.count(ours) || !t.count(peer)) return;
        // If the peer took 4 ms and ours 2 ms, the line shows 2.00x, twice as fast.
        std::printf("  %-40s %6.2fx wall  %6.2fx cpu\n", what, t[peer] / t[ours], c[peer] / c[ours]);
    };
    std::printf("\nSpeed-ups (peer time / our time; above 1 means faster):\n");
    ratio("page, warm cache vs SDL2_ttf blended", "Page800/own_warm_cache", "Page800/sdl2_ttf_blended");
    ratio("page, cold cache vs SDL2_ttf blended", "Page800/own_cold_cache", "Page800/sdl2_ttf_blended");
    // A 60 Hz frame is 1000 / 60 = 16.667 ms, so a step of 0.05 ms is printed as 0.300%.
    if (reporter.real.count("TypeOneCharacter"))
        std::printf("  one typed character per frame: %.3f%% of a 60 Hz frame (wall), %.3f%% (cpu)\n",
                    100.0 * reporter.real["TypeOneCharacter"] / (1000.0 / 60.0),
                    100.0 * reporter.cpu["TypeOneCharacter"] / (1000.0 / 60.0));
    benchmark::Shutdown();
    return 0;
}
