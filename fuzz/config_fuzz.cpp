// The compiled configuration, the error-text table and game-supplied printf formats.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/errors.h"
#include "core/format.h"
#include "vm/config.h"

// The same bytes are tried in turn as a configuration, an error-text table and a format, and each
// step runs whether or not the one before it succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr::EngineConfig config;
    (void)kr::ParseConfiguration({data, size}, config);

    kr::ErrorState errors;
    // Only a table that parsed with a zero result has its texts formatted, each one with an int
    // and a text argument.
    if (kr::ParseErrorTexts(errors, std::vector<uint8_t>(data, data + size)) == 0) {
        for (int i = 0; i < errors.textCount; ++i)
            kr::FormatText(errors.texts[i], {kr::FormatArg(1), kr::FormatArg("text")}, 1023);
    }
    // The raw input is also used directly as a format, with three arguments of three kinds.
    std::string_view format(reinterpret_cast<const char*>(data), size);
    kr::FormatText(format, {kr::FormatArg(-7), kr::FormatArg(2.5), kr::FormatArg("abc")}, 1023);
    return 0;
}
