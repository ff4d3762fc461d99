// krengine: runs a game folder.
#include "core/engine_loop.h"

int main(int argc, char** argv) { return kr::RunEngineProcess(argc, argv); }
