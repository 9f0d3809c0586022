// The real back ends of a Linux desktop: X11 (screen, windows, displays),
// PulseAudio (sound) and /proc (processes).
#include <mutex>

#include "platform/KelRealPlatform.h"
#include "platform/audio/pulse/PulseAudioSystem.h"
#include "platform/audio/pulse/PulseVirtualMicrophone.h"
#include "platform/display/x11/X11DisplaySystem.h"
#include "platform/process/linux/LinuxProcessSystem.h"
#include "platform/screen/x11/X11ScreenSource.h"
#include "platform/window/x11/X11Connection.h"
#include "platform/window/x11/X11WindowSystem.h"

namespace kelcast {

namespace KelRealPlatform {

const char* Name() { return "x11"; }

// The lock is held for the whole call, so two threads cannot both build the back ends. After the
// first success, later callers get a copy of the same Opened, and so share one X connection. A
// failure leaves done null, so the next call starts afresh.
bool Open(Opened& opened, std::string& error) {
  static std::mutex mutex;
  static Opened* done = nullptr;  // never destroyed: threads may outlive main
  std::lock_guard<std::mutex> lock(mutex);
  if (done) {
    opened = *done;
    return true;
  }
  // While the sound server may still fail, the unique_ptr owns the connection, so the early return
  // below closes it.
  std::unique_ptr<X11Connection> x = X11Connection::Open(nullptr, error);
  if (!x) return false;
  std::string soundError;
  std::shared_ptr<PulseAudioSystem> sound = PulseAudioSystem::Open(nullptr, soundError);
  if (!sound) {
    error = soundError;
    return false;
  }
  // Ownership is given up because the objects below are built on the connection by reference and
  // go into an Opened that is never deleted.
  X11Connection* connection = x.release();
  auto* o = new Opened();
  o->windows = new X11WindowSystem(*connection);
  o->displays = new X11DisplaySystem(*connection);
  o->processes = new LinuxProcessSystem();
  o->screen = new X11ScreenSource(*connection);
  o->sound = sound;
  int width = 0;
  int height = 0;
  o->displays->GetPrimaryResolution(width, height);
  // A 1920 by 1080 display with shared memory alone reads "(1920x1080, MIT-SHM)".
  o->description = "X display " + connection->Name() + " (" + std::to_string(width) + "x" +
                   std::to_string(height) + (connection->HasShm() ? ", MIT-SHM" : "") +
                   (connection->HasComposite() ? ", Composite" : "") +
                   (connection->HasXTest() ? ", XTEST" : "") + "), PulseAudio server " +
                   sound->ServerName() + " (default sink " + sound->DefaultSinkName() + ")";
  done = o;
  opened = *o;
  return true;
}

std::unique_ptr<IKelVirtualMicrophone> CreateVirtualMicrophone() {
  return std::make_unique<PulseVirtualMicrophone>();
}

}  // namespace KelRealPlatform

}  // namespace kelcast
