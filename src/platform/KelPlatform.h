// The one place that chooses the platform back ends. Every stage reaches the
// operating system through these accessors, and the sound back end through
// KelAudioSystemFactory, which asks here too.
//
// Choose picks a whole platform by name: "sim" (the simulated desktop,
// sim/SimDesktop, and a simulated output device) or the real back ends of
// this build ("x11": X11 screen, windows and displays, PulseAudio sound,
// /proc processes; see KelRealPlatform). It logs what it chose. When a host
// chooses nothing, the first access chooses the real back ends; if they
// cannot start (no display, no sound server, none built) that is logged as
// an error and every operation fails from then on: there is no silent
// fall-back to the simulation. Tests and the demo choose "sim" explicitly.
//
// Install replaces single back ends on top of the choice (tests, hosts with
// their own back ends); whatever is installed must outlive its use. Every
// member may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/IKelAudioSystem.h"
#include "platform/display/IDisplaySystem.h"
#include "platform/process/IProcessSystem.h"
#include "platform/screen/IScreenSource.h"
#include "platform/window/IWindowSystem.h"

namespace kelcast {

class SimDesktop;

class KelPlatform {
 public:
  struct BackEnds {
    IWindowSystem* windows = nullptr;    // null keeps the current one
    IDisplaySystem* displays = nullptr;
    IProcessSystem* processes = nullptr;
    IScreenSource* screen = nullptr;
  };

  static IWindowSystem& Windows();
  static IDisplaySystem& Displays();
  static IProcessSystem& Processes();
  static IScreenSource& Screen();
  // The sound back end of the chosen platform: for "sim" a new simulated
  // system with one silent stereo output device per call; for the real
  // platform the one process-wide system. Never null (a failing one when
  // nothing could be chosen).
  static std::shared_ptr<IKelAudioSystem> Sound();

  // "sim" or the name of this build's real back ends ("x11"). True once the
  // platform is in use (installed back ends are dropped); false, with the
  // reason logged as an error, when it is unknown or cannot start, and then
  // nothing changes.
  [[nodiscard]] static bool Choose(const std::string& name);
  // What is in use: "sim", "x11", "none" (the first access found nothing that
  // could start), or "" before any choice.
  static std::string Chosen();
  // The name of this build's real back ends, "" when it has none.
  static std::string RealName();

  // The process-wide simulated desktop (always there, whatever is chosen).
  static SimDesktop& Sim();

  static void Install(const BackEnds& backEnds);
  // Choose("sim"), which cannot fail.
  static void UseSim();
};

}  // namespace kelcast
