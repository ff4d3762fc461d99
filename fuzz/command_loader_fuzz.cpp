// krbin\krc.kbn: the command declaration parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "vm/script_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kr::CommandDeclarationFile decls;
    if (kr::ParseCommandDeclarations({data, size}, decls)) return 0;
    // Every view must lie inside the input.
    size_t total = 0;
    for (const auto& c : decls.commands) {
        total += c.name.size();
        for (const auto& a : c.args) total += a.name.size() + a.kind + a.check;
    }
    for (auto t : decls.errnoTexts) total += t.size();
    volatile size_t sink = total;
    (void)sink;
    return 0;
}
