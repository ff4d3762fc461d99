// Creating many objects under one parent: the tree operations alone (find by name, insert by
// order key, the walk by index that runs tasks) and LAYER commands of a script in one frame.
// Each should grow about linearly with the count (10,000 against 100,000).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "core/errors.h"
#include "core/object_tree.h"
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "test_support.h"
#include "vm/script_task.h"

namespace {

void BM_TreeCreateFindWalk(benchmark::State& state) {
    const int64_t count = state.range(0);
    std::vector<std::string> paths;
    for (int64_t i = 0; i < count; ++i) paths.push_back("W0/L" + std::to_string(i));
    for (auto _ : state) {
        kr::ErrorState errors;
        kr::TreeItemPtr root = kr::MakeTreeItem("", true, 0);
        kr::InsertChild(root.get(), kr::MakeTreeItem("W0", true, 0).release(), 0);
        for (int64_t i = 0; i < count; ++i) {
            // As LAYER does: look for the object, create it when it is missing; keys in a few runs.
            if (!kr::FindObject(errors, root.get(), paths[i], 0))
                kr::CreateNamedNode(errors, root.get(), paths[i], false, i % 7);
        }
        // As the task runner does: every child by index, from the last.
        kr::TreeItem* parent = root->firstChild;
        int64_t seen = 0;
        for (int64_t i = parent->childCount; i >= 1; --i) seen += kr::FindChildByIndex(parent, i) != nullptr;
        if (seen != count) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TreeCreateFindWalk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

struct LayerGame {
    kr::test::TempDir dir;
    explicit LayerGame(int64_t count) {
        std::ofstream(dir / "bench.krproj") << "width = 320\nheight = 240\nscripts = main.krs\n";
        std::ofstream(dir / "main.krs") << "*SYSTEM_START\nLOOP " << count
                                        << "\n    LAYER NAME=\"L\" + STR(LOOPCOUNT) + \"/\" ORDER=LOOPCOUNT % 7 + 1 WIDTH=0 HEIGHT=0\n"
                                           "NEXT\nWAIT 1000\n";
        auto r = kr::test::RunProgram(KR_KRCOM_EXE, {"-o", dir.path().string(), (dir / "bench.krproj").string()});
        if (r.exitCode != 0) std::abort();
    }
};

void BM_LayerCreationsInOneFrame(benchmark::State& state) {
    const int64_t count = state.range(0);
    LayerGame game(count);
    auto platform = kr::CreateHeadlessPlatform();
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<kr::Engine>(*platform);
        engine->core.gameFolder = game.dir.path().string() + "/";
        kr::BuildScriptMaskKey(*engine);
        if (kr::BuildObjectTrees(*engine) != 0 || kr::VmBootstrap(*engine) != 0) std::abort();
        state.ResumeTiming();
        ++engine->core.passCounter;
        (void)kr::RunTaskTree(*engine);
        state.PauseTiming();
        int64_t made = engine->trees.layers.root->firstChild->childCount;
        if (engine->errors.stopReported || made != count) {
            state.SkipWithError(("made " + std::to_string(made) + " layers of " + std::to_string(count)).c_str());
            break;
        }
        engine.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LayerCreationsInOneFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
