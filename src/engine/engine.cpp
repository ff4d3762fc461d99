// The engine context: construction wires the foundation's error state to the host.
#include "engine/engine.h"

#include "devtools/error_dialog.h"
#include "engine/subsystems.h"
#include "platform/system.h"
#include "core/forbidden.h"

namespace kr {

namespace {

struct BuiltInText {
    int number;
    const char* utf8;
};

// Texts the engine needs before (or without) krbin\kre.kbn.
constexpr BuiltInText kBuiltInTexts[] = {
    {100000,
     "License Information\n\n"
     "This engine uses the following libraries:\n"
     "zlib (zlib License), libdeflate (MIT License), libpng (PNG Reference Library License),\n"
     "libjpeg-turbo (IJG License, BSD License), libogg and libvorbis (BSD License),\n"
     "FreeType (FreeType License), fontconfig (MIT License), FFmpeg (LGPL 2.1 or later),\n"
     "SDL2 (zlib License)."},
    {100010, "メモリ不足です。"},
    {104010, "[%s]ファイルを\n読み込めませんでした。"},
    {104030, "メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {104060, "[%s]ファイルが\n存在しません。"},
    {104100, "パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {104110, "フォルダの数が多すぎます。"},
    {104111, "フォルダの階層が深すぎます。"},
    {104120, "パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {104130, "パックファイルを同時に扱えるのは %d 個までです。"},
    {104140, "パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {104150, "パックファイル内のファイル\n[%s]が\n重複しています。"},
    {106010, "メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {900040, "[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {901040, "[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
    // A compiled script file that does not hold together (file name, what is wrong).
    {901050, "[内部エラー]\n\n[%s]ファイルが壊れています。\n\n%s"},
};

constexpr const char* kInternalErrorText =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";
constexpr const char* kLocationFormat = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

// Standard error and the trace get every report on one line; the dialog the first one.
void DeliverReport(Engine& engine, int number, std::string_view message, bool showDialog) {
    std::string oneLine = Cp932ToUtf8(message);
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    std::string line = FormatText("error %06d: %s\n", {FormatArg(number), FormatArg(oneLine)});
    engine.platform.writeStandardError(line);
    if (engine.trace.enabled()) TraceText(engine, line.substr(0, line.size() - 1));
    if (showDialog) ShowErrorDialog(engine, number, std::string(message));
}

void InstallErrorHooks(Engine& engine) {
    ErrorState& errors = engine.errors;
    for (const auto& t : kBuiltInTexts) errors.builtInTexts.emplace_back(t.number, Utf8ToCp932(t.utf8));
    errors.unknownNumberText = Utf8ToCp932(kInternalErrorText);
    errors.locationFormat = Utf8ToCp932(kLocationFormat);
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
