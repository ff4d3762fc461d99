/*
 * Builds and reports numbered errors and loads their texts. ReportError takes the text from
 * ErrorText, which prefers texts parsed from krbin\kre.kbn and falls back to the built-in
 * catalogue. It prefixes the current script location when asked, cuts the Shift-JIS message and
 * marks a stop. It then writes the message to standard error, to the trace and, once, to the error
 * dialog. ShowStopMessage ends the run the same way for plain message boxes.
 */
#include "vm/errors.h"

#include <cstring>

#include "core/byte_reader.h"
#include "core/engine.h"
#include "devtools/error_dialog.h"
#include "files/file_access.h"
#include "lang/error_catalogue.h"
#include "platform/system.h"
#include "text/sjis.h"
#include "core/forbidden.h"

namespace kr {

namespace {

constexpr size_t kMessageLimit = 1023;  // a 1024-byte message buffer with its terminator

constexpr const char* kInternalErrorText =
    "[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";
constexpr const char* kLocationFormat = "[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

}  // namespace

std::string ErrorText(const ErrorState& errors, int number) {
    for (int i = 0; i < errors.textCount; ++i)
        if (errors.numbers[i] == static_cast<uint32_t>(number)) return std::string(errors.texts[i]);
    if (const char* builtIn = lang::BuiltInErrorText(number)) return Utf8ToCp932(builtIn);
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
    // The cut keeps at most 1023 bytes and never splits a double-byte character.
    message.resize(SjisCutLength(message, kMessageLimit));

    // A report never clears a pending quit: once set, quitRequested stays set.
    if (stop) {
        engine.core.quitRequested.set();
        if (!errors.stopReported) {
            errors.stopReported = true;
            // Only the first stopping report's number is kept; later stops still request the quit.
            errors.firstStopNumber = number;
        }
    }

    std::string oneLine = Cp932ToUtf8(message);
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    // Newlines are flattened so each report is one line, e.g. number 42 gives "error 000042: ...".
    std::string line6 = FormatText("error %06d: %s\n", {FormatArg(number), FormatArg(oneLine)});
    WriteStandardError(line6);
    // The trace gets the same line without its trailing newline.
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
    // The count is read from offset 8 and entries start at offset 16; more than 256 entries counts
    // as malformed.
    if (!r.ok() || count > errors.numbers.size()) return -1;
    std::array<uint32_t, 256> numbers{};
    std::array<std::string_view, 256> texts{};
    // Each entry is a 32-bit number followed by a zero-terminated text; entries are collected in
    // locals so a failure leaves `errors` untouched.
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
