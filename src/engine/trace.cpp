#include <memory>

#include "engine/engine.h"
#include "core/forbidden.h"

namespace kr {

bool OpenTraceFile(Engine& engine, const std::string& path) {
    std::shared_ptr<FileWriter> file = engine.platform.openWrite(path);
    if (!file) return false;
    // One write per line, so that a reader of a running engine's trace sees whole lines; a
    // full disk leaves the trace incomplete, which the run's exit code reports.
    engine.trace.start([file](std::string_view line) { return file->write(line.data(), line.size()); },
                       [&engine] { return engine.platform.ticks(); });
    return true;
}

}  // namespace kr
