// krbin\krl.kbn: the label parser and the label lookup on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "vm/script_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr::LabelTable table;
    if (kr::ParseLabels({data, size}, 16, table)) return 0;
    for (const auto& label : table.labels) {
        int found = kr::FindLabelIn(table, label.name);
        if (found >= static_cast<int>(table.labels.size())) __builtin_trap();
    }
    kr::FindLabelIn(table, "SYSTEM_START");
    kr::FindLabelIn(table, "");
    return 0;
}
