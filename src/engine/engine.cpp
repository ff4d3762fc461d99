// The engine context: construction wires the foundation's error state to the host.
#include "engine/engine.h"

#include "devtools/error_dialog.h"
#include "engine/subsystems.h"
#include "lang/error_catalogue.h"
#include "lang/error_gloss.h"
#include "vm/script_task.h"
#include "vm/vm_state.h"
#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// The place of a located report in ASCII form: the script, the line and the instruction's
// command, as the game's declarations name it.
std::string ReportPlace(const Engine& engine) {
    const ErrorState& errors = engine.errors;
    if (!errors.reportLocated) return {};
    std::string place = "at " + Cp932ToUtf8(errors.errorFile) + ":" + std::to_string(errors.errorLine);
    const ExecState& x = engine.vm.exec;
    const auto& commands = engine.vm.declarations.commands;
    if (x.currentTask && x.currentTask->script) {
        const ProgramImage& image = x.currentTask->script->image;
        if (x.currentIp < image.commands.size() && image.commands[x.currentIp] < commands.size())
            place += ", command " + Cp932ToUtf8(commands[image.commands[x.currentIp]].name);
    }
    return place;
}

// Standard error and the trace get every report on one line, standard error also its place
// and the English gloss of its number; the dialog the first report.
void DeliverReport(Engine& engine, int number, std::string_view message, bool showDialog) {
    std::string oneLine = Cp932ToUtf8(message);
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    std::string line = FormatText("error %06d: %s", {FormatArg(number), FormatArg(oneLine)});
    engine.trace.text(line);
    const std::string place = ReportPlace(engine);
    if (!place.empty()) line += "\n  " + place;
    line += "\n  (" + std::string(lang::ErrorGloss(number)) + ")\n";
    engine.platform.writeStandardError(line);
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
