#pragma once
// The message text display: one record collects the message's characters and control codes
// with each character's style, and the message step types them into the target layer over
// the following frames, breaking lines, stopping at click waits and clearing pages.
#include <string_view>

namespace kr {

struct Engine;
struct TreeItem;
struct ScriptTask;

// Empties the buffers when a clear is pending (the layer's pixels stay).
void ClearMessage(Engine& engine);
// The target layer is being deleted.
void ForgetMessageLayer(Engine& engine, TreeItem* item);
// Once per frame for a task that waits for the message: types, handles the advance and skip
// keys, and clears the task's wait when the message is done.
void MessageStep(Engine& engine, ScriptTask& task);
// Appends literal text as character entries styled from the record. 0, or -1 after error
// 102000 (nothing appended).
[[nodiscard]] int AppendMessageText(Engine& engine, std::string_view text);

// Appends a control code entry (recording the current cell size when `withSize`). 0, or -1
// after error 102000 once the entries are full.
[[nodiscard]] int AppendMessageCode(Engine& engine, char code, bool withSize);
// Ends the message: appends the automatic codes and 'E' (or discards the text in mode 0) and
// makes `task` wait for it. 0, or -1 after an error.
[[nodiscard]] int EndMessage(Engine& engine, ScriptTask& task);

int MsgEndHandler(Engine& engine);
int MsgSetHandler(Engine& engine);
int MsgGetHandler(Engine& engine);
int MsgTextHandler(Engine& engine);
int MsgValueHandler(Engine& engine);

}  // namespace kr
