#include "platform/KelPlatform.h"

#include <atomic>

#include "platform/sim/SimDesktop.h"

namespace {
std::atomic<IWindowSystem*> g_windows{nullptr};
std::atomic<IDisplaySystem*> g_displays{nullptr};
std::atomic<IProcessSystem*> g_processes{nullptr};
std::atomic<IScreenSource*> g_screen{nullptr};
}  // namespace

SimDesktop& KelPlatform::Sim() {
  static SimDesktop* sim = new SimDesktop();  // never destroyed: threads may outlive main
  return *sim;
}

IWindowSystem& KelPlatform::Windows() {
  IWindowSystem* p = g_windows.load();
  return p ? *p : Sim();
}

IDisplaySystem& KelPlatform::Displays() {
  IDisplaySystem* p = g_displays.load();
  return p ? *p : Sim();
}

IProcessSystem& KelPlatform::Processes() {
  IProcessSystem* p = g_processes.load();
  return p ? *p : Sim();
}

IScreenSource& KelPlatform::Screen() {
  IScreenSource* p = g_screen.load();
  return p ? *p : Sim();
}

void KelPlatform::Install(const BackEnds& backEnds) {
  if (backEnds.windows) g_windows.store(backEnds.windows);
  if (backEnds.displays) g_displays.store(backEnds.displays);
  if (backEnds.processes) g_processes.store(backEnds.processes);
  if (backEnds.screen) g_screen.store(backEnds.screen);
}

void KelPlatform::UseSim() {
  g_windows.store(nullptr);
  g_displays.store(nullptr);
  g_processes.store(nullptr);
  g_screen.store(nullptr);
}
