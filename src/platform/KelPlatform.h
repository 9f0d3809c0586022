// The one place that chooses the platform back ends. Every stage reaches the
// operating system through these accessors; by default they return the
// simulated desktop (sim/SimDesktop). A test or the demo may install other
// back ends; whatever is installed must outlive its use.
#pragma once

#include "platform/display/IDisplaySystem.h"
#include "platform/process/IProcessSystem.h"
#include "platform/screen/IScreenSource.h"
#include "platform/window/IWindowSystem.h"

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

  // The process-wide simulated desktop (always there, also when other back
  // ends are installed).
  static SimDesktop& Sim();

  static void Install(const BackEnds& backEnds);
  // Back to the simulated desktop for everything.
  static void UseSim();
};
