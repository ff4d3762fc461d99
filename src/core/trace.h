#pragma once
// The diagnostic trace: whole lines, each stamped with the engine's millisecond clock, handed
// to a writer. Without a writer (a normal run) nothing is formatted or written.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/format.h"

namespace kr {

class TraceSink {
public:
    // Writes one whole line with its '\n'; false when the line was not written.
    using Writer = std::function<bool(std::string_view line)>;
    using Clock = std::function<uint32_t()>;

    // Starts tracing; called once, before other threads write.
    void start(Writer writer, Clock clock) {
        writer_ = std::move(writer);
        clock_ = std::move(clock);
    }
    bool enabled() const { return static_cast<bool>(writer_); }
    // True once a line could not be written (the trace file is incomplete).
    bool writeFailed() const { return failed_; }

    // Writes "[ms] text" as one line; any thread may call it.
    void text(std::string_view text) {
        if (!enabled()) return;
        std::string line = FormatText("[%u] ", {FormatArg(clock_ ? clock_() : 0u)});
        line.append(text);
        line.push_back('\n');
        std::lock_guard lock(mutex_);
        if (!writer_(line)) failed_ = true;
    }
    template <typename... A>
    void format(std::string_view pattern, A&&... args) {
        if (enabled()) text(FormatText(pattern, {FormatArg(args)...}));
    }

private:
    std::mutex mutex_;
    Writer writer_;
    Clock clock_;
    bool failed_ = false;
};

}  // namespace kr
