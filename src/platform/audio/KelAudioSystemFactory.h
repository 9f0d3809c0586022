// The one place that picks the audio back end.
#pragma once

#include <memory>

#include "platform/audio/IKelAudioSystem.h"

namespace KelAudioSystemFactory {

// The back end chosen with Use, else the built-in one (the simulated output
// device until a sound-server back end exists).
std::shared_ptr<IKelAudioSystem> Create();

// The host or a test chooses the back end later recorders get; null restores
// the built-in one.
void Use(std::shared_ptr<IKelAudioSystem> system);

}  // namespace KelAudioSystemFactory
