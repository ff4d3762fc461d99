#include "vm/errors.h"

#include <cstring>

#include "core/byte_reader.h"
#include "core/engine.h"
#include "devtools/error_dialog.h"
#include "files/file_access.h"
#include "platform/system.h"
#include "text/sjis.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr size_t kMessageLimit = 1023;  // a 1024-byte message buffer with its terminator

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

}  // namespace

std::string ErrorText(const ErrorState& errors, int number) {
    for (int i = 0; i < errors.textCount; ++i)
        if (errors.numbers[i] == static_cast<uint32_t>(number)) return std::string(errors.texts[i]);
    for (const auto& t : kBuiltInTexts)
        if (t.number == number) return Utf8ToCp932(t.utf8);
    return Utf8ToCp932(kInternalErrorText);
}

int ReportError(Engine& engine, int number, bool stop, bool withLocation, std::span<const FormatArg> args) {
    ErrorState& errors = engine.errors;
    std::string message;
    std::string file;
    int line = 0;
    if (withLocation && errors.currentLocation && errors.currentLocation(file, line)) {
        // The location is formatted on its own so that a '%' in a file name is never a directive.
        message = FormatText(Utf8ToCp932(kLocationFormat), {FormatArg(file), FormatArg(line)});
        errors.errorFile = file;
        errors.hasErrorFile = true;
        errors.errorLine = line;
    } else if (!withLocation) {
        errors.errorFile.clear();
        errors.hasErrorFile = false;
        errors.errorLine = 1;
    }
    message += FormatText(ErrorText(errors, number), args);
    message.resize(SjisCutLength(message, kMessageLimit));

    // A report never clears a pending quit: once set, quitRequested stays set.
    if (stop) {
        engine.core.quitRequested.set();
        if (!errors.stopReported) {
            errors.stopReported = true;
            errors.firstStopNumber = number;
        }
    }

    std::string oneLine = Cp932ToUtf8(message);
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    std::string line6 = FormatText("error %06d: %s\n", {FormatArg(number), FormatArg(oneLine)});
    WriteStandardError(line6);
    if (engine.trace.enabled()) TraceText(engine, line6.substr(0, line6.size() - 1));

    if (!errors.errorShown) {
        errors.errorShown = true;
        ShowErrorDialog(engine, number, message);
    }
    return -1;
}

void ShowStopMessage(Engine& engine, std::string_view captionUtf8, std::string_view textUtf8) {
    engine.platform.messageBox(0, captionUtf8, textUtf8, MessageBoxButtons::Ok, MessageBoxIcon::Error);
    engine.core.quitRequested.set();
    engine.errors.stopReported = true;
}

int ParseErrorTexts(ErrorState& errors, std::vector<uint8_t> file) {
    ByteReader r(file);
    r.seek(8);
    uint32_t count = r.u32();
    r.seek(16);
    if (!r.ok() || count > errors.numbers.size()) return -1;
    std::array<uint32_t, 256> numbers{};
    std::array<std::string_view, 256> texts{};
    for (uint32_t i = 0; i < count; ++i) {
        numbers[i] = r.u32();
        texts[i] = r.cstring();
        if (!r.ok()) return -1;
    }
    // The views point into the file's buffer; moving the vector keeps that buffer.
    errors.textFile = std::move(file);
    errors.numbers = numbers;
    errors.texts = texts;
    errors.textCount = static_cast<int>(count);
    return 0;
}

int LoadErrorTexts(Engine& engine) {
    std::vector<uint8_t> file;
    if (loadEngineFile(engine, "krbin\\kre.kbn", file) != 0) return -1;
    if (ParseErrorTexts(engine.errors, std::move(file)) != 0)
        return EngineError(engine, 104010, true, {FormatArg("krbin\\kre.kbn")});
    return 0;
}

}  // namespace kr
