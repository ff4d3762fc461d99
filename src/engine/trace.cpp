#include <mutex>

#include "engine/engine.h"
#include "core/forbidden.h"

namespace kr {

bool TraceSink::open(HostServices& host, const std::string& path) {
    std::lock_guard lock(mutex_);
    out_ = host.openWrite(path);
    return out_ != nullptr;
}

// One write per line, so that a reader of a running engine's trace sees whole lines.
void TraceSink::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!out_) return;
    std::string text(line);
    text.push_back('\n');
    (void)out_->write(text.data(), text.size());  // a full disk ends the trace, not the run
}

void TraceText(Engine& engine, std::string_view text) {
    if (!engine.trace.enabled()) return;
    std::string line = FormatText("[%u] ", {FormatArg(engine.platform.ticks())});
    line += text;
    engine.trace.write(line);
}

}  // namespace kr
