// Include last in every engine source file outside src/platform.
// Engine code reaches the operating system only through the platform layer and writes
// text only through the typed formatter; these names then fail to compile with a hint.
#pragma once

// Use kr::Platform (files: std::filesystem/std::fstream through files/, env: Platform::environment).
#pragma GCC poison fopen freopen tmpfile getenv setenv putenv system popen
// Use kr::FormatText (core/format.h) or kr::trace.
#pragma GCC poison printf sprintf vsprintf gets
// Use the engine's MT19937 (core/engine.h) for script-visible randomness.
#pragma GCC poison rand srand
