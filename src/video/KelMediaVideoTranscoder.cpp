#include "video/KelMediaVideoTranscoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <libyuv/convert.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "video/KelVideoStageTimes.h"

namespace kelcast {

namespace {

// Process-wide: every transcoder compares against the same last sizes.
struct FitCache {
  std::mutex mutex;
  int sourceWidth = 0;
  int sourceHeight = 0;
  int serverWidth = 0;
  int serverHeight = 0;
};

FitCache& Cache() {
  static FitCache cache;
  return cache;
}

int RoundDown4(int v) { return v - v % 4; }

// x264 takes only even sides, and a window may have any size: the visible
// size is brought to even after the fit, which leaves even fits untouched.
int RoundDown2(int v) { return v - v % 2; }

// Layout of the internal I420 work buffers for any W x H, odd sides included:
// libyuv writes (W + 1) / 2 chroma samples per row and (H + 1) / 2 rows, so
// the chroma planes are that wide and tall, U right after Y, V right after U.
// For even sides this is the output frame's layout.
struct I420Layout {
  I420Layout(int width, int height)
      : w(width),
        h(height),
        cw((width + 1) / 2),
        ch((height + 1) / 2),
        luma(static_cast<size_t>(width) * height),
        chroma(static_cast<size_t>(cw) * ch) {}
  size_t Bytes() const { return luma + 2 * chroma; }
  uint8_t* U(uint8_t* base) const { return base + luma; }
  uint8_t* V(uint8_t* base) const { return base + luma + chroma; }

  int w, h, cw, ch;
  size_t luma, chroma;
};

bool IsRightAngle(int r) { return r == 90 || r == 270; }

bool IsKnownRotation(int r) { return r == 0 || r == 90 || r == 180 || r == 270; }

}  // namespace

KelMediaVideoTranscoder::KelMediaVideoTranscoder() = default;

KelMediaVideoTranscoder::~KelMediaVideoTranscoder() {
  StopWorking();
  AbortFrames();
  Stop();
}

void KelMediaVideoTranscoder::SetServerDisplaySize(int width, int height) {
  if (width >= 1 && height >= 1) {
    serverWidth_.store(width);
    serverHeight_.store(height);
    KEL_LOG(1) << "width: " << width << ", height: " << height
               << ",visible width: " << serverWidth_.load()
               << ",visible height: " << serverHeight_.load();
    return;
  }
  KEL_LOG(1) << "unset width: " << width << ", height: " << height
             << ",visible width: " << serverWidth_.load()
             << ",visible height: " << serverHeight_.load();
}

void KelMediaVideoTranscoder::ResetFitCache() {
  FitCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.sourceWidth = c.sourceHeight = c.serverWidth = c.serverHeight = 0;
}

namespace {
// The fit both procedures share: recomputed (and the process-wide cache moved
// on) only when the source or the server size changed; false leaves vw, vh.
bool RefitOnChange(int w, int h, int sw, int sh, int& vw, int& vh) {
  FitCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (c.sourceWidth == w && c.sourceHeight == h && c.serverWidth == sw && c.serverHeight == sh)
    return false;
  const double scale = std::min(static_cast<double>(sw) / w, static_cast<double>(sh) / h);
  vw = RoundDown4(static_cast<int>(w * scale));
  vh = RoundDown4(static_cast<int>(h * scale));
  c.sourceWidth = w;
  c.sourceHeight = h;
  c.serverWidth = sw;
  c.serverHeight = sh;
  return true;
}
}  // namespace

bool KelMediaVideoTranscoder::FitLandscape(int w, int h, int sw, int sh) {
  int vw = visibleWidth_.load();
  int vh = visibleHeight_.load();
  RefitOnChange(w, h, sw, sh, vw, vh);
  visibleWidth_.store(RoundDown2(std::min(vw, w)));
  visibleHeight_.store(RoundDown2(std::min(vh, h)));
  return false;
}

bool KelMediaVideoTranscoder::FitPortrait(int w, int h, int sw, int sh) {
  int vw = w;
  int vh = h;
  RefitOnChange(w, h, sw, sh, vw, vh);
  vw = RoundDown2(std::min(vw, w));
  vh = RoundDown2(std::min(vh, h));
  bool forced = false;
  if (sh < vh) {
    // An odd server side must not bring back an odd picture either.
    const int previous = vh;
    vh = RoundDown2(sh);
    vw = RoundDown2(
        std::min(RoundDown4(static_cast<int>(static_cast<double>(w) * sh / previous)), sw));
    forced = true;
  }
  visibleWidth_.store(vw);
  visibleHeight_.store(vh);
  return forced;
}

std::shared_ptr<VideoCapFrame> KelMediaVideoTranscoder::Convert(const VideoCapFrame& in) {
  int w = in.width;
  int h = in.height;
  if (!in.data || w <= 0 || h <= 0) return nullptr;
  if (static_cast<int64_t>(in.size) < static_cast<int64_t>(w) * h * 4) {
    KEL_LOG(2) << "Transcoder frame too small: " << in.size << " bytes for " << w << "x" << h;
    return nullptr;
  }
  const int rotation = in.rotation;

  // ARGBToI420 writes every byte of the layout, so nothing is zeroed first.
  I420Layout src(w, h);
  auto* work = static_cast<uint8_t*>(std::malloc(src.Bytes()));
  if (!work) return nullptr;
  libyuv::ARGBToI420(in.data, w * 4, work, src.w, src.U(work), src.cw, src.V(work), src.cw, w, h);

  if (rotation != -1 && IsKnownRotation(rotation)) {
    // Rotate into a second buffer (written whole) that then takes the work
    // buffer's place; no copy back.
    const I420Layout dst = IsRightAngle(rotation) ? I420Layout(h, w) : I420Layout(w, h);
    auto* turned = static_cast<uint8_t*>(std::malloc(dst.Bytes()));
    if (!turned) {
      std::free(work);
      return nullptr;
    }
    libyuv::I420Rotate(work, src.w, src.U(work), src.cw, src.V(work), src.cw, turned, dst.w,
                       dst.U(turned), dst.cw, dst.V(turned), dst.cw, w, h,
                       static_cast<libyuv::RotationMode>(rotation));
    std::free(work);
    work = turned;
    src = dst;
    w = dst.w;
    h = dst.h;
  }

  const int sw = serverWidth_.load();
  const int sh = serverHeight_.load();
  // The procedure follows the picture as it will be shown, after rotation.
  const bool forced = w < h ? FitPortrait(w, h, sw, sh) : FitLandscape(w, h, sw, sh);
  const int vw = visibleWidth_.load();
  const int vh = visibleHeight_.load();

  auto out = std::make_shared<VideoCapFrame>();
  out->timeStamp = in.timeStamp;
  out->rotation = in.rotation;
  out->sizeChanged = in.sizeChanged;
  out->width = vw;
  out->height = vh;

  if (vw <= 0 || vh <= 0) {
    // No server size yet: nothing to show; the encoder skips an empty picture.
    std::free(work);
    return out;
  }
  if (vw < w || vh < h || forced) {
    // The fit gives even sides only, where this is the output frame's layout
    // (U at vw * vh, V at vw * vh * 5 / 4, strides vw / 2).
    const I420Layout dst(vw, vh);
    auto* scaled = static_cast<uint8_t*>(std::malloc(dst.Bytes()));
    if (!scaled) {
      std::free(work);
      return nullptr;
    }
    libyuv::I420Scale(work, src.w, src.U(work), src.cw, src.V(work), src.cw, w, h, scaled, dst.w,
                      dst.U(scaled), dst.cw, dst.V(scaled), dst.cw, vw, vh, libyuv::kFilterBox);
    std::free(work);
    work = scaled;
  }
  out->data = work;
  out->size = vw * vh * 3 / 2;
  return out;
}

void KelMediaVideoTranscoder::WorkingFunc() {
  KEL_LOG(1) << "VideoTranscoder thread start";
  ResetFitCache();
  while (Working()) {
    std::shared_ptr<VideoCapFrame> frame;
    const bool ok = PopFrame(frame);
    if (!ok || frame->width < 0 || frame->height < 0) {
      if (frame) KEL_LOG(1) << "Transcoder PopFrame failed";
      Sleep(25);
      continue;
    }
    if (!frame->data) {
      Sleep(25);
      continue;
    }
    const int64_t startUs = MediaClock::NowUs();
    std::shared_ptr<VideoCapFrame> out = Convert(*frame);
    if (out) KelVideoStageTimes::Record(KelVideoStageTimes::kTranscode, MediaClock::NowUs() - startUs);
    frame.reset();
    IKelMediaVideoTranscoderListener* listener = listener_.load();
    if (out && listener) listener->PushFrame(out);
  }
  KEL_LOG(1) << "VideoTranscoder thread end";
}

}  // namespace kelcast
