// krbin\krt.kbn: the variable count parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "vm/script_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr::VariableCountFile count;
    kr::FormatError e = kr::ParseVariableCount({data, size}, count);
    if (!e && count.highestVariable > kr::kMaxVariableNumber) __builtin_trap();
    return 0;
}
