// Text tables (TEXTLOAD, TEXTCOUNT): the splitter on arbitrary bytes. Fields are pieces of the
// input, so together they are never longer than it; TEXTCOUNT's number is the number of fields
// without the empty-line marks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "files/text_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);
    size_t fieldBytes = 0;
    int64_t fields = 0, marked = 0;
    kr::SplitTextTable(bytes, [&](std::string_view field, bool emptyLine) {
        if (emptyLine && !field.empty()) __builtin_trap();
        fieldBytes += field.size();
        ++fields;
        marked += emptyLine ? 1 : 0;
    });
    if (fieldBytes > size) __builtin_trap();
    if (kr::CountTextTableFields(bytes) != fields - marked) __builtin_trap();
    return 0;
}
