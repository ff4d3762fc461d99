// The engine context: construction wires the foundation's error state to the host.
#include "engine/engine.h"

#include "devtools/error_dialog.h"
#include "engine/subsystems.h"
#include "lang/error_catalogue.h"
#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// Standard error and the trace get every report on one line; the dialog the first one.
void DeliverReport(Engine& engine, int number, std::string_view message, bool showDialog) {
    std::string oneLine = Cp932ToUtf8(message);
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    std::string line = FormatText("error %06d: %s\n", {FormatArg(number), FormatArg(oneLine)});
    engine.platform.writeStandardError(line);
    engine.trace.text(std::string_view(line).substr(0, line.size() - 1));
    if (showDialog) ShowErrorDialog(engine, number, std::string(message));
}

void InstallErrorHooks(Engine& engine) {
    ErrorState& errors = engine.errors;
    for (const lang::ErrorRow& row : lang::ErrorCatalogue())
        if (lang::BuiltIntoEngine(row)) errors.builtInTexts.emplace_back(row.number, Utf8ToCp932(row.utf8));
    errors.unknownNumberText = Utf8ToCp932(lang::kUnknownErrorText);
    errors.locationFormat = Utf8ToCp932(lang::kErrorLocationFormat);
    errors.requestStop = [&engine] { engine.core.quitRequested.set(); };
    errors.deliver = [&engine](int number, std::string_view message, bool showDialog) {
        DeliverReport(engine, number, message, showDialog);
    };
}

}  // namespace

Engine::Engine(Platform& platform) : platform(platform) {
    InstallErrorHooks(*this);
}

void ShowStopMessage(Engine& engine, std::string_view captionUtf8, std::string_view textUtf8) {
    engine.platform.messageBox(0, captionUtf8, textUtf8, MessageBoxButtons::Ok, MessageBoxIcon::Error);
    engine.core.quitRequested.set();
    engine.errors.stopReported = true;
}

int BuildObjectTrees(Engine& engine) {
    ObjectTrees& t = engine.trees;
    // Roots are unnamed groups. Payload records (task, layer, sound and menu records) are
    // attached by their subsystems when those start.
    t.tasks.root = MakeTreeItem("", true, 0);
    t.tasks.basePath.clear();
    InsertChild(t.tasks.root.get(), MakeTreeItem("", true, 100).release(), 100);
    InsertChild(t.tasks.root.get(), MakeTreeItem("SYSTEM", false, 100).release(), 100);

    t.layers.root = MakeTreeItem("", true, 0);
    t.layers.basePath = "W0";
    InsertChild(t.layers.root.get(), MakeTreeItem("W0", true, 0).release(), 0);
    engine.windows.records[0].rootLayer = t.layers.root->firstChild;
    if (InitLayerTree(engine) != 0) return -1;

    t.sounds.root = MakeTreeItem("", true, 0);
    t.sounds.basePath = "S0";
    InsertChild(t.sounds.root.get(), MakeTreeItem("S0", true, 1).release(), 1);

    t.menus.root = MakeTreeItem("", true, 0);
    t.menus.basePath = "M0";
    InsertChild(t.menus.root.get(), MakeTreeItem("M0", true, 0).release(), 0);
    return 0;
}

}  // namespace kr
