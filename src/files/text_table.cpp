#include "files/text_table.h"

#include <string>

#include "core/sjis.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// A byte that may follow a lead byte in a double-byte character.
constexpr bool IsSjisTrailByte(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// The state of one line being split.
struct LineSplitter {
    const TextFieldSink& sink;
    std::string field;
    bool fieldStarted = false;  // a byte other than a leading blank was seen in this field
    bool lineHasText = false;   // anything but skipped blanks on this line (a comma counts)
    bool inDouble = false, inSingle = false;

    void endField() {
        sink(field, false);
        field.clear();
        fieldStarted = false;
    }
    void endLine() {
        if (lineHasText)
            endField();
        else
            sink({}, true);
        lineHasText = false;
        inDouble = inSingle = false;
    }
    void append(const uint8_t* b, size_t n) {
        field.append(reinterpret_cast<const char*>(b), n);
        fieldStarted = lineHasText = true;
    }
};

}  // namespace

void SplitTextTable(std::span<const uint8_t> bytes, const TextFieldSink& sink) {
    LineSplitter s{sink, {}};
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (IsSjisLeadByte(b) && i + 1 < n && IsSjisTrailByte(bytes[i + 1])) {
            s.append(&bytes[i], 2);
            ++i;
        } else if (b == '\r' || b == '\n') {
            if (b == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
            s.endLine();
        } else if (b == ',' && !s.inDouble && !s.inSingle) {
            s.lineHasText = true;
            s.endField();
        } else if ((b == ' ' || b == '\t') && !s.fieldStarted) {
            // a leading blank of a field
        } else {
            if (b == '"') s.inDouble = !s.inDouble;
            if (b == '\'') s.inSingle = !s.inSingle;
            s.append(&bytes[i], 1);
        }
    }
    if (s.lineHasText) s.endLine();
}

int64_t CountTextTableFields(std::span<const uint8_t> bytes) {
    int64_t count = 0;
    SplitTextTable(bytes, [&](std::string_view, bool emptyLine) { count += emptyLine ? 0 : 1; });
    return count;
}

}  // namespace kr
