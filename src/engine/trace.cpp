#include <mutex>

#include "engine/engine.h"
#include "core/forbidden.h"

namespace kr {

bool TraceSink::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    out_.open(path, std::ios::binary | std::ios::trunc);
    return out_.is_open();
}

void TraceSink::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!out_.is_open()) return;
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.put('\n');
    out_.flush();
}

void TraceText(Engine& engine, std::string_view text) {
    if (!engine.trace.enabled()) return;
    std::string line = FormatText("[%u] ", {FormatArg(engine.platform.ticks())});
    line += text;
    engine.trace.write(line);
}

}  // namespace kr
