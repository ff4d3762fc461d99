/*
 * Starts programs, documents and web addresses for FILEOP, optionally waiting until they end.
 * LaunchProgram sends an address to the desktop handler. It starts an existing host path as a
 * program with arguments from SplitParameters, and falls back to the desktop handler when that
 * start returns no process. WaitForChild polls the child while handling window events, and stops
 * early on quit.
 */
#include "files/program_launch.h"

#include <memory>

#include "engine/engine.h"
#include "engine/engine_loop.h"
#include "platform/system.h"
#include "core/sjis.h"
#include "core/forbidden.h"

namespace kr {

namespace {

// `prefix` is lower-case ASCII.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // Only the slice of text as long as the prefix is lower-cased, so the prefix itself must
    // already be lower case.
    return text.size() >= prefix.size() && SjisLowerAscii(text.substr(0, prefix.size())) == prefix;
}

// Waits for the program to end while the window's events keep being handled.
void WaitForChild(Engine& engine, ChildProcess& child) {
    while (!child.finished()) {
        // A frame thread has the main thread pump for it; otherwise this is the main thread.
        if (!engine.inputFeed.frameThread) {
            PlatformEvent event;
            while (engine.platform.pollEvent(event)) {
                // A Quit event marks the message loop as ended and stops waiting, leaving the
                // program running.
                if (event.type == EventType::Quit) {
                    engine.core.messageLoopAlive = false;
                    return;
                }
                DispatchWindowEvent(engine, event);
            }
        }
        if (engine.core.quitRequested) return;
        // Waits 10 units between checks so the loop does not spin while the program runs.
        engine.platform.idle(10);
    }
}

}  // namespace

bool IsUrl(std::string_view text) {
    return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://") ||
           StartsWithNoCase(text, "mailto:");
}

std::vector<std::string> SplitParameters(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash before a quote gives a literal quote: a "b c" d\\"e gives [a] [b c] [d"e].
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            word.push_back('"');
            inWord = true;
            ++i;
        } else if (c == '"') {
            // A quote marks the word as begun, so "" on its own gives one empty argument.
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

int LaunchProgram(Engine& engine, const LaunchRequest& request) {
    if (engine.platform.headless()) {
        Trace(engine, "FILEOP %s program [%s] parameters [%s]", request.verb, Cp932ToUtf8(request.target),
              Cp932ToUtf8(request.parameters));
        return 0;
    }
    HostServices& host = engine.platform;
    std::unique_ptr<ChildProcess> child;
    if (request.isUrl) {
        child = host.openWithDesktop(Cp932ToUtf8(request.target));
    } else if (host.exists(request.hostPath)) {
        child = host.startProgram(request.hostPath, SplitParameters(Cp932ToUtf8(request.parameters)));
        // A target that cannot be started as a program is opened through the desktop handler.
        if (!child) child = host.openWithDesktop(request.hostPath);
    }
    if (child && request.wait) WaitForChild(engine, *child);
    return 0;
}

}  // namespace kr
