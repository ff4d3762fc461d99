#pragma once
// The steps where start-up, the frame tick and shutdown call into other subsystems. Each
// subsystem implements its own; a step whose subsystem is not built yet does nothing.
#include <cstdint>

namespace kr {

struct Engine;

// Files
int detectSingleFile(Engine& engine);
void readEngineSettings(Engine& engine);
void readSaveFolderSettings(Engine& engine);
void BuildPackNameTable(Engine& engine);
[[nodiscard]] int buildPackDirectory(Engine& engine);
void probeGameFolderWritable(Engine& engine);

// Script machine
void BuildScriptMaskKey(Engine& engine);
[[nodiscard]] int VmBootstrap(Engine& engine);  // 0 on success
[[nodiscard]] int RunTaskTree(Engine& engine);  // non-zero: end the engine
void FreeScriptData(Engine& engine);

// Graphics
void SelectPixelRoutines(Engine& engine);
[[nodiscard]] int InitLayerTree(Engine& engine);  // the layer records of the tree root and W0; 0 on success
void BuildBlendTables(Engine& engine);
void UpdateLayerTree(Engine& engine);
[[nodiscard]] int RenderWindow(Engine& engine, int window);   // non-zero on a fatal failure
[[nodiscard]] int PresentWindow(Engine& engine, int window);  // non-zero on a fatal failure
void ClearLayerChangeMarks(Engine& engine);
void StartPixelWorkers(Engine& engine);
void StopPixelWorkers(Engine& engine);

// Sound and movies
[[nodiscard]] int SoundProbe(Engine& engine);  // 0 when a sound device answered
[[nodiscard]] int StartSound(Engine& engine);  // 0 on success
void StopSound(Engine& engine);
void SoundFrame(Engine& engine);  // a headless run's sound work and mix of one frame
// The movie's work of one frame: its clock, its end (the gate reopens), its next picture drawn
// over window 0's presented picture.
void MovieTick(Engine& engine);
bool MovieSuppressesDrawing(Engine& engine);  // the drawing gate: true while a movie plays
// Presents window 0's picture with the movie drawn over it (while drawing is suppressed).
[[nodiscard]] int PresentMovie(Engine& engine);  // non-zero on a fatal failure
void ReleaseMovies(Engine& engine);

// Text
void InitMessageText(Engine& engine);
void InitFonts(Engine& engine);
void ReleaseTextSlots(Engine& engine);

// Windows, input, menus
void InputSnapshot(Engine& engine, bool newFrame);
void UpdateInput(Engine& engine);
void EnumerateJoysticks(Engine& engine);
void CreateMenuBarWindow(Engine& engine);
void MenuBarCheck(Engine& engine);
int TrackPopupMenu(Engine& engine, uint8_t menuTable, int32_t x, int32_t y);  // chosen command or 0
void DestroyMenus(Engine& engine);
void LeaveFullScreen(Engine& engine);
void WindowMaintenance(Engine& engine);

// Developer tools
[[nodiscard]] int runCompilerLink(Engine& engine);  // 0 on success
void WriteEnvironmentReport(Engine& engine);

}  // namespace kr
