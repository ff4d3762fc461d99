#pragma once
// The media subsystem's part of the engine context, held by pointer so that the engine
// context does not depend on the sound engine's inner types.
#include <memory>

namespace kr {

struct SoundSystem;
struct SoundSystemDeleter {
    void operator()(SoundSystem* sound) const;
};
using SoundSystemPtr = std::unique_ptr<SoundSystem, SoundSystemDeleter>;

}  // namespace kr
