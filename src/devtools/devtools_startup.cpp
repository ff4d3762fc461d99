// Developer-tool steps of start-up (the compiler link and the environment report are not
// built yet; a game folder is always run as it is).
#include "engine/engine.h"
#include "engine/subsystems.h"
#include "core/forbidden.h"

namespace kr {

int runCompilerLink(Engine&) { return 0; }
void WriteEnvironmentReport(Engine&) {}

}  // namespace kr
