// krengine: runs a game folder.
#include "engine/engine_loop.h"

int main(int argc, char** argv) { return kr::RunEngineProcess(argc, argv); }
