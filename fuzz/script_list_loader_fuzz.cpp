// krbin\krt_list.kbn: the script list parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "vm/script_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr::ScriptList list;
    // A true result returns early, so the checks below run only on lists for which the parser
    // returned false.
    if (kr::ParseScriptList({data, size}, list)) return 0;
    size_t total = 0;
    for (const auto& e : list.entries) {
        if (e.number >= list.names.size()) __builtin_trap();
        // Summing every file name byte into a volatile sink forces each byte to be read.
        for (char c : e.fileName) total += static_cast<uint8_t>(c);
    }
    volatile size_t sink = total;
    (void)sink;
    return 0;
}
