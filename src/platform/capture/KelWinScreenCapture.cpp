#include "platform/capture/KelWinScreenCapture.h"

#include <atomic>

#include "frame/MediaClock.h"

namespace {
// Process start until a stream hands its base over.
std::atomic<int64_t> g_timeBase{MediaClock::NowMs()};
std::atomic<bool> g_dpiServerRunning{false};
}  // namespace

KelWinScreenCapture::KelWinScreenCapture(KelCaptureKind kind)
    : kind_(kind), timeBase_(g_timeBase.load()) {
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
  std::vector<uint8_t>().swap(pixels_);
}

bool KelWinScreenCapture::RunDpiMonitorServer() {
  KelCaptureFaults::CountDpiMonitorServerRun();
  if (KelCaptureFaults::DpiMonitorServerFails()) return false;
  g_dpiServerRunning.store(true);
  return true;
}

bool KelWinScreenCapture::BeginInit() {
  KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::inits);
  initialised_ = false;
  if (KelCaptureFaults::TakeInitFault(kind_)) {
    KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::initFailures);
    return false;
  }
  return true;
}

bool KelWinScreenCapture::BeginCapture() {
  KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::captures);
  return initialised_ && !KelCaptureFaults::TakeCaptureFault(kind_);
}

bool KelWinScreenCapture::Deliver(const RECT& rect, KelCaptureImage& image) {
  image.width = RectWidth(rect);
  image.height = RectHeight(rect);
  image.size = image.width * image.height * 4;
  image.data = pixels_.data();
  image.timeStamp = static_cast<int32_t>(MediaClock::StampSince(timeBase_));
  KelCaptureFaults::Count(kind_, &KelCaptureFaults::Counters::pictures);
  return true;
}
