// The real back ends of this build, opened only by KelPlatform's chooser. One
// implementation is compiled: linux/ (X11, PulseAudio, /proc) or none/ (a
// build with KEL_PLATFORM=sim, which has no real back end).
#pragma once

#include <memory>
#include <string>

#include "platform/audio/IKelAudioSystem.h"
#include "platform/audio/IKelVirtualMicrophone.h"
#include "platform/display/IDisplaySystem.h"
#include "platform/process/IProcessSystem.h"
#include "platform/screen/IScreenSource.h"
#include "platform/window/IWindowSystem.h"

namespace kelcast {

namespace KelRealPlatform {

struct Opened {
  IWindowSystem* windows = nullptr;  // process-wide, never destroyed
  IDisplaySystem* displays = nullptr;
  IProcessSystem* processes = nullptr;
  IScreenSource* screen = nullptr;
  std::shared_ptr<IKelAudioSystem> sound;
  std::string description;  // what was opened, for the log
};

// The name the chooser knows this build's real back ends by ("x11"), or ""
// when none is built.
const char* Name();

// Opens the desktop of $DISPLAY and the sound server of the environment
// (PULSE_SERVER or the user's default). Once opened, later calls give the
// same back ends. False, with `error` saying what is missing, when either
// cannot start.
bool Open(Opened& opened, std::string& error);

// A virtual microphone on the sound server (not started), or null when this
// build has none.
std::unique_ptr<IKelVirtualMicrophone> CreateVirtualMicrophone();

}  // namespace KelRealPlatform

}  // namespace kelcast
