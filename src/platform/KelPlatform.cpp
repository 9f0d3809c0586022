/*
 * Hands out the back ends in two layers. An accessor first reads its own override pointer, set by
 * Install, and falls back to the chosen platform when that is null. The choice is made under
 * g_chooseMutex, either by Choose or by the first accessor that needs it, and is then read without
 * the lock. Choices are built at most once per kind and never freed, so references taken before a
 * later Choose stay valid.
 */
#include "platform/KelPlatform.h"

#include <atomic>
#include <mutex>

#include "frame/KelLog.h"
#include "platform/KelRealPlatform.h"
#include "platform/audio/sim/SimAudioSystem.h"
#include "platform/null/KelNullAudioSystem.h"
#include "platform/null/KelNullDesktop.h"
#include "platform/sim/SimDesktop.h"

namespace kelcast {

namespace {

// One chosen platform; never destroyed, as threads may outlive main.
struct PlatformChoice {
  std::string name;
  IWindowSystem* windows = nullptr;
  IDisplaySystem* displays = nullptr;
  IProcessSystem* processes = nullptr;
  IScreenSource* screen = nullptr;
  std::shared_ptr<IKelAudioSystem> sound;  // null: a new simulated one per call
};

// Null means nothing is installed and the chosen platform answers.
std::atomic<IWindowSystem*> g_windows{nullptr};
std::atomic<IDisplaySystem*> g_displays{nullptr};
std::atomic<IProcessSystem*> g_processes{nullptr};
std::atomic<IScreenSource*> g_screen{nullptr};

std::mutex g_chooseMutex;                  // serialises choosing
std::atomic<const PlatformChoice*> g_chosen{nullptr};

// Leaves sound null, which tells Sound to build a new system for each call.
const PlatformChoice* SimChoice() {
  static const PlatformChoice* sim = [] {
    auto* c = new PlatformChoice();
    SimDesktop& desktop = KelPlatform::Sim();
    c->name = "sim";
    c->windows = &desktop;
    c->displays = &desktop;
    c->processes = &desktop;
    c->screen = &desktop;
    return c;
  }();
  return sim;
}

// Built on the first call only, so the reason of that call is kept and later ones are ignored.
const PlatformChoice* NoChoice(const std::string& reason) {
  static const PlatformChoice* none = [&reason] {
    auto* c = new PlatformChoice();
    auto* desktop = new KelNullDesktop(reason);
    c->name = "none";
    c->windows = desktop;
    c->displays = desktop;
    c->processes = desktop;
    c->screen = desktop;
    c->sound = std::make_shared<KelNullAudioSystem>(reason);
    return c;
  }();
  return none;
}

// Called with g_chooseMutex held. Null with `error` when it cannot start.
const PlatformChoice* OpenLocked(const std::string& name, std::string& error) {
  if (name == "sim") return SimChoice();
  const std::string real = KelRealPlatform::Name();
  if (real.empty() || name != real) {
    error = "unknown platform \"" + name + "\" (this build has: sim" +
            (real.empty() ? std::string() : ", " + real) + ")";
    return nullptr;
  }
  // Guarded by g_chooseMutex. It is set only after Open succeeds, so a failed attempt is tried
  // again on the next call.
  static const PlatformChoice* opened = nullptr;
  if (opened) return opened;
  KelRealPlatform::Opened o;
  if (!KelRealPlatform::Open(o, error)) return nullptr;
  auto* c = new PlatformChoice();
  c->name = real;
  c->windows = o.windows;
  c->displays = o.displays;
  c->processes = o.processes;
  c->screen = o.screen;
  c->sound = o.sound;
  KEL_LOG(1) << "platform " << real << ": " << o.description;
  opened = c;
  return opened;
}

// The chosen platform; the first call without a choice takes the real one.
const PlatformChoice& Current() {
  const PlatformChoice* c = g_chosen.load();
  if (c) return *c;
  std::lock_guard<std::mutex> lock(g_chooseMutex);
  // Another thread may have chosen while this one waited for the lock; without this second look
  // its choice would be overwritten.
  c = g_chosen.load();
  if (c) return *c;
  std::string error;
  const std::string real = KelRealPlatform::Name();
  if (real.empty()) {
    KelRealPlatform::Opened unused;
    // Called just for its error text: c stays null, which leads to NoChoice below.
    KelRealPlatform::Open(unused, error);
  } else {
    c = OpenLocked(real, error);
  }
  if (!c) {
    const std::string reason = "no platform was chosen and the real one cannot start: " + error +
                               " (choose \"sim\" explicitly to run on the simulated desktop)";
    KEL_LOG(3) << reason;
    c = NoChoice(reason);
  }
  // A "none" choice is stored too, so later accesses do not try the real platform again; only a
  // successful Choose replaces it.
  g_chosen.store(c);
  return *c;
}

}  // namespace

SimDesktop& KelPlatform::Sim() {
  static SimDesktop* sim = new SimDesktop();  // never destroyed: threads may outlive main
  return *sim;
}

IWindowSystem& KelPlatform::Windows() {
  IWindowSystem* p = g_windows.load();
  return p ? *p : *Current().windows;
}

IDisplaySystem& KelPlatform::Displays() {
  IDisplaySystem* p = g_displays.load();
  return p ? *p : *Current().displays;
}

IProcessSystem& KelPlatform::Processes() {
  IProcessSystem* p = g_processes.load();
  return p ? *p : *Current().processes;
}

IScreenSource& KelPlatform::Screen() {
  IScreenSource* p = g_screen.load();
  return p ? *p : *Current().screen;
}

std::shared_ptr<IKelAudioSystem> KelPlatform::Sound() {
  // May itself trigger the first choice. Install has no sound entry, so sound always follows the
  // chosen platform.
  const PlatformChoice& c = Current();
  if (c.sound) return c.sound;
  auto sim = std::make_shared<SimAudioSystem>();
  sim->AddDevice(SimAudioDevice::Config{});
  return sim;
}

bool KelPlatform::Choose(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_chooseMutex);
  std::string error;
  const PlatformChoice* c = OpenLocked(name, error);
  if (!c) {
    KEL_LOG(3) << "platform \"" << name << "\" cannot start: " << error;
    return false;
  }
  // Reached only once the platform has opened, so a failed Choose leaves the installed back ends
  // in place.
  g_windows.store(nullptr);
  g_displays.store(nullptr);
  g_processes.store(nullptr);
  g_screen.store(nullptr);
  // exchange returns the previous choice, so choosing the same platform again logs nothing.
  if (g_chosen.exchange(c) != c) KEL_LOG(1) << "platform chosen: " << c->name;
  return true;
}

std::string KelPlatform::Chosen() {
  // Reads without choosing, so asking for the name never opens a platform. Installed back ends do
  // not change the answer.
  const PlatformChoice* c = g_chosen.load();
  return c ? c->name : std::string();
}

std::string KelPlatform::RealName() { return KelRealPlatform::Name(); }

void KelPlatform::Install(const BackEnds& backEnds) {
  // Each entry is stored separately: with only screen set, windows, displays and processes stay as
  // they were.
  if (backEnds.windows) g_windows.store(backEnds.windows);
  if (backEnds.displays) g_displays.store(backEnds.displays);
  if (backEnds.processes) g_processes.store(backEnds.processes);
  if (backEnds.screen) g_screen.store(backEnds.screen);
}

void KelPlatform::UseSim() { (void)Choose("sim"); }

}  // namespace kelcast
