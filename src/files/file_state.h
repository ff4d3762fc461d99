#pragma once
#include <string>
#include <vector>

namespace kr {

// State of the game-file access: sources, search-order switches, media extensions.
struct FileState {
    bool packedMode = false;
    bool singleFileMode = false;
    std::vector<std::string> pictureExtensions;  // defaults set at start-up
    std::vector<std::string> soundExtensions;
    bool gameFolderReadOnly = false;
};

}  // namespace kr
