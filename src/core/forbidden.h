// Include last in every engine source file outside src/platform.
// Engine code reaches the operating system only through the platform layer and writes
// text only through the typed formatter; these names then fail to compile with a hint.
#pragma once

// Use kr::Platform: files and folders (openRead, writeFile, listFolder...), the environment
// (environmentValue), processes (spawnProcess), the clock and the date (ticks, localTime).
#pragma GCC poison fopen freopen tmpfile getenv setenv putenv system popen
#pragma GCC poison filesystem ifstream ofstream fstream
#pragma GCC poison system_clock steady_clock high_resolution_clock
#pragma GCC poison localtime localtime_r gmtime gmtime_r mktime strftime gettimeofday clock_gettime
// Use kr::FormatText (core/format.h) or the trace (core/trace.h).
#pragma GCC poison printf sprintf vsprintf gets
// Use the engine's MT19937 (CoreState::random) for script-visible randomness.
#pragma GCC poison rand srand
