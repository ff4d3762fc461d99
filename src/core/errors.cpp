#include "core/errors.h"

#include "core/byte_reader.h"
#include "core/sjis.h"
#include "core/forbidden.h"

namespace kr {

namespace {
constexpr size_t kMessageLimit = 1023;  // a 1024-byte message buffer with its terminator
}  // namespace

std::string ErrorText(const ErrorState& errors, int number) {
    for (int i = 0; i < errors.textCount; ++i)
        if (errors.numbers[i] == static_cast<uint32_t>(number)) return std::string(errors.texts[i]);
    for (const auto& [builtInNumber, text] : errors.builtInTexts)
        if (builtInNumber == number) return text;
    return errors.unknownNumberText;
}

int ReportError(ErrorState& errors, int number, bool stop, bool withLocation, std::span<const FormatArg> args) {
    std::string message;
    std::string file;
    int line = 0;
    errors.reportLocated = false;
    if (withLocation && errors.currentLocation && errors.currentLocation(file, line)) {
        // The location is formatted on its own so that a '%' in a file name is never a directive.
        message = FormatText(errors.locationFormat, {FormatArg(file), FormatArg(line)});
        errors.errorFile = file;
        errors.hasErrorFile = true;
        errors.errorLine = line;
        errors.reportLocated = true;
    } else if (!withLocation) {
        errors.errorFile.clear();
        errors.hasErrorFile = false;
        errors.errorLine = 1;
    }
    message += FormatText(ErrorText(errors, number), args);
    message.resize(SjisCutLength(message, kMessageLimit));

    // A report never clears a pending stop: once requested, it stays.
    if (stop) {
        if (errors.requestStop) errors.requestStop();
        if (!errors.stopReported) {
            errors.stopReported = true;
            errors.firstStopNumber = number;
        }
    }
    const bool first = !errors.errorShown;
    errors.errorShown = true;
    if (errors.deliver) errors.deliver(number, message, first);
    return -1;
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

}  // namespace kr
