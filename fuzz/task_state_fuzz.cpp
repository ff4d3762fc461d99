// Task state text (the position of a task kept in save data): the decoder on arbitrary bytes.
// A text it accepts must survive a round trip: encoding the decoded task and decoding that
// again gives the same task state text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "platform/platform.h"
#include "vm/script_task.h"
#include "vm/vm_state.h"

namespace {

struct Fixture {
    std::unique_ptr<kr::Platform> platform = kr::CreateHeadlessPlatform();
    kr::Engine engine{*platform};
    kr::LoadedScript script;
    Fixture() { engine.vm.scriptList.names = {"main.txt"}; }

    // A task already inside script 0, so that decoding never loads a program.
    std::unique_ptr<kr::ScriptTask> task() {
        auto t = std::make_unique<kr::ScriptTask>();
        t->scriptNumber = 0;
        t->script = &script;
        return t;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = f.task();
    int consumed = kr::DecodeTaskState(f.engine, text, *first);
    if (consumed < 0) return 0;
    if (static_cast<size_t>(consumed) > size) __builtin_trap();
    std::string encoded = kr::EncodeTaskState(f.engine, *first);
    auto second = f.task();
    if (kr::DecodeTaskState(f.engine, encoded, *second) != static_cast<int>(encoded.size())) __builtin_trap();
    if (kr::EncodeTaskState(f.engine, *second) != encoded) __builtin_trap();
    return 0;
}
