/*
 * Holds what the capture back ends share: the counters and fault knobs, the time stamp, the pixel
 * memory and the pointer. A derived Init starts with BeginInit and sets initialised_ last. A
 * derived Capture runs BeginCapture, fills pixels_ or lease_, calls PaintCursor and ends with
 * Deliver, which uses the stamp BeginCapture took. The process-wide time base is read once at
 * construction, so changing the default leaves existing objects on their old base.
 */
#include "platform/capture/KelWinScreenCapture.h"

#include <atomic>
#include <utility>

#include "frame/MediaClock.h"
#include "platform/KelPlatform.h"
#include "platform/capture/KelCursorPainter.h"

namespace kelcast {

namespace {
// Process start until a stream hands its base over.
std::atomic<int64_t> g_timeBase{MediaClock::NowMs()};
std::atomic<bool> g_dpiServerRunning{false};
}  // namespace

KelWinScreenCapture::KelWinScreenCapture(KelCaptureKind kind, std::wstring monitorName,
                                         bool extendScreen)
    : kind_(kind),
      monitorName_(std::move(monitorName)),
      extendScreen_(extendScreen),
      timeBase_(g_timeBase.load()) {
  KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::created);
}

KelWinScreenCapture::~KelWinScreenCapture() {
  KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::destroyed);
}

void KelWinScreenCapture::SetTimeBase(int64_t baseMs) {
  timeBase_ = baseMs;
  g_timeBase.store(baseMs);
}

void KelWinScreenCapture::SetDefaultTimeBase(int64_t baseMs) { g_timeBase.store(baseMs); }
int64_t KelWinScreenCapture::DefaultTimeBase() { return g_timeBase.load(); }

void KelWinScreenCapture::Release() {
  KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::releases);
  initialised_ = false;
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  std::vector<uint8_t>().swap(pixels_);
  lease_.Drop();
  std::vector<uint8_t>().swap(lease_.buffer);
}

bool KelWinScreenCapture::RunDpiMonitorServer() {
  KelCaptureFaults::CountDpiMonitorServerRun();
  if (KelCaptureFaults::DpiMonitorServerFails()) return false;
  g_dpiServerRunning.store(true);
  return true;
}

bool KelWinScreenCapture::BeginInit() {
  KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::inits);
  // Cleared before anything can fail, so that a failed repeat of Init leaves an object whose
  // Capture refuses.
  initialised_ = false;
  if (KelCaptureFaults::TakeInitFault(kind_)) {
    KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::initFailures);
    return false;
  }
  return true;
}

bool KelWinScreenCapture::BeginCapture() {
  // Stamped before the grab, so that the picture's latency includes it.
  grabStamp_ = static_cast<int32_t>(MediaClock::StampSince(timeBase_));
  KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::captures);
  // The fault is asked for only when initialised, so a call on an unopened object does not use one
  // up.
  return initialised_ && !KelCaptureFaults::TakeCaptureFault(kind_);
}

bool KelWinScreenCapture::LendArea(const RECT& area) {
  return KelPlatform::Screen().LendArea(area, lease_);
}

// Without `onlyOver` the position is not tested, because a cursor whose hot spot lies just outside
// the area can still reach into it; Draw clips the rest.
void KelWinScreenCapture::PaintCursor(const RECT& area, uint8_t* pixels, HWND onlyOver) {
  if (!drawCursor_) return;
  if (!KelPlatform::Screen().GetCursorImage(cursor_)) return;
  const POINT at = cursor_.position;
  // Right and bottom are exclusive: in an area from 0 to 100, a pointer at 99 is inside and one at
  // 100 is not.
  const bool inside =
      at.x >= area.left && at.x < area.right && at.y >= area.top && at.y < area.bottom;
  if (onlyOver != 0) {
    // Over another window (one covering this one) the pointer is not this
    // window's: asked only when the pointer is inside the window at all.
    if (!inside) return;
    IWindowSystem& windows = KelPlatform::Windows();
    HWND under = windows.WindowFromPoint(at);
    // Climbs from the window under the pointer to its ancestors, so a button in a panel in the
    // captured window matches after two steps. The limit of 64 ends the climb even if the parent
    // chain never does.
    for (int depth = 0; under != 0 && under != onlyOver && depth < 64; ++depth)
      under = windows.GetParent(under);
    if (under != onlyOver) return;
  }
  KelCursorPainter::Draw(cursor_, area, pixels);
}

bool KelWinScreenCapture::Deliver(const RECT& rect, uint8_t* data, KelCaptureImage& image) {
  image.width = RectWidth(rect);
  image.height = RectHeight(rect);
  // For example, 1920 x 1080 gives 8294400 bytes.
  image.size = image.width * image.height * 4;
  image.data = data;
  image.timeStamp = grabStamp_;
  KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::pictures);
  return true;
}

}  // namespace kelcast
