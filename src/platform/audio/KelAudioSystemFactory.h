// Where the recorder and the silent player get their sound back end.
#pragma once

#include <memory>

#include "platform/audio/IKelAudioSystem.h"

namespace kelcast {

namespace KelAudioSystemFactory {

// The back end chosen with Use, else the chosen platform's sound
// (KelPlatform::Sound: PulseAudio for the real platform, a simulated silent
// output device for "sim", a failing one when nothing could start).
std::shared_ptr<IKelAudioSystem> Create();

// The host or a test chooses the back end later recorders get; null restores
// the platform's.
void Use(std::shared_ptr<IKelAudioSystem> system);

}  // namespace KelAudioSystemFactory

}  // namespace kelcast
