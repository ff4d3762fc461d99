/*
 * Expands the system-variable rows into the names scripts see, in row order: a single row gives
 * one entry at its first number (MOUSEX gives 111, not 112), a key family gives one per number,
 * and engine-only rows give none.
 */
#include "lang/system_variables.h"

namespace kr::lang {

std::vector<NamedSystemVariable> NamedSystemVariables() {
    std::vector<NamedSystemVariable> out;
    for (const SystemVariableRow& r : kSystemVariables) {
        switch (r.naming) {
            case Naming::Single:
                out.push_back({std::string(r.name), r.first, r.type, r.size, r.writable});
                break;
            case Naming::KeyFamily:
                for (uint32_t v = r.first; v <= r.last; ++v) {
                    // Number v takes key row v - first, so KEY_ 127 becomes KEY_RBUTTON; the table
                    // check keeps every family within the 129 key rows.
                    std::string name = std::string(r.name) + std::string(kKeys[v - r.first].name);
                    out.push_back({std::move(name), static_cast<uint16_t>(v), r.type, r.size, r.writable});
                }
                break;
            case Naming::EngineOnly:
                break;
        }
    }
    return out;
}

}  // namespace kr::lang
