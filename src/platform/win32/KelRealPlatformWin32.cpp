// The real back ends of a Win32 desktop: User32, GDI and DWM (windows,
// displays, the screen), WASAPI (sound) and Toolhelp32 with the shell
// (processes). A build that lacks the screen source or the sound system
// opens nothing: the platform is the whole desktop or none of it.
#include <mutex>

#include "platform/KelRealPlatform.h"
#include "platform/display/win32/Win32DisplaySystem.h"
#include "platform/process/win32/Win32ProcessSystem.h"
#include "platform/window/win32/Win32WindowSystem.h"

#if __has_include("platform/screen/win32/Win32ScreenSource.h")
#include "platform/screen/win32/Win32ScreenSource.h"
#define KEL_HAS_WIN32_SCREEN 1
#endif
#if __has_include("platform/audio/wasapi/WasapiAudioSystem.h")
#include "platform/audio/wasapi/WasapiAudioSystem.h"
#define KEL_HAS_WASAPI 1
#endif

namespace kelcast {

namespace KelRealPlatform {

namespace {

IScreenSource* OpenScreen(std::string& error) {
#ifdef KEL_HAS_WIN32_SCREEN
  std::unique_ptr<Win32ScreenSource> screen = Win32ScreenSource::Open(error);
  return screen.release();
#else
  error = "this build has no Win32 screen source (src/platform/screen/win32)";
  return nullptr;
#endif
}

std::shared_ptr<IKelAudioSystem> OpenSound(std::string& error) {
#ifdef KEL_HAS_WASAPI
  return WasapiAudioSystem::Open(error);
#else
  error = "this build has no WASAPI sound system (src/platform/audio/wasapi)";
  return nullptr;
#endif
}

int CountDisplays(IDisplaySystem& displays) {
  int count = 0;
  KelDisplayDevice device;
  for (uint32_t i = 0; displays.EnumDisplayDevice(i, device); ++i) {
    if (device.stateFlags & kDisplayAttachedToDesktop) ++count;
  }
  return count;
}

}  // namespace

const char* Name() { return "win32"; }

bool Open(Opened& opened, std::string& error) {
  static std::mutex mutex;
  static Opened* done = nullptr;  // never destroyed: threads may outlive main
  std::lock_guard<std::mutex> lock(mutex);
  if (done) {
    opened = *done;
    return true;
  }
  auto* displays = new Win32DisplaySystem();
  int width = 0;
  int height = 0;
  displays->GetPrimaryResolution(width, height);
  if (width <= 0 || height <= 0) {
    delete displays;
    error = "no Win32 desktop: the primary screen has no size (a service session or no display)";
    return false;
  }
  IScreenSource* screen = OpenScreen(error);
  if (!screen) {
    delete displays;
    return false;
  }
  std::shared_ptr<IKelAudioSystem> sound = OpenSound(error);
  if (!sound) {
    delete screen;
    delete displays;
    return false;
  }
  auto* o = new Opened();
  o->windows = new Win32WindowSystem();
  o->displays = displays;
  o->processes = new Win32ProcessSystem();
  o->screen = screen;
  o->sound = sound;
  o->description = "Win32 desktop " + std::to_string(width) + "x" + std::to_string(height) + ", " +
                   std::to_string(CountDisplays(*displays)) + " display(s), WASAPI sound";
  done = o;
  opened = *o;
  return true;
}

// No virtual microphone driver comes with Windows; the BYOD audio driver is
// reached through its own socket.
std::unique_ptr<IKelVirtualMicrophone> CreateVirtualMicrophone() { return nullptr; }

}  // namespace KelRealPlatform

}  // namespace kelcast
