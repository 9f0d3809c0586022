// Which platform back ends the library runs on, chosen once by the host
// before it constructs a service.
//
// "sim" is the simulated desktop and sound device (a synthetic picture, a
// silent output); RealName() names this build's real back ends ("x11": the
// X11 screen, windows and displays, PulseAudio sound; "" when the build has
// none). A host that chooses nothing gets the real back ends at the first
// use, or, when they cannot start (no display, no sound server), an error in
// the log and services that capture nothing: never a silent simulation.
// Every member may be called from any thread.
#pragma once

#include <string>

#include "kelcast/KelExport.h"

namespace kelcast {

class KELCAST_API KelPlatformChoice {
 public:
  // True once `name` ("sim" or RealName()) is in use; false, with the reason
  // logged as an error, when it is unknown or cannot start (nothing changes).
  [[nodiscard]] static bool Choose(const std::string& name);
  // What is in use: "sim", the real name, "none" (nothing could start), or ""
  // before any choice.
  static std::string Chosen();
  static std::string RealName();

  KelPlatformChoice() = delete;
};

}  // namespace kelcast
