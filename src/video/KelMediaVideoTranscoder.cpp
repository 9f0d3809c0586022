#include "video/KelMediaVideoTranscoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <libyuv/convert.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include "frame/KelLog.h"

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

// Bytes of the I420 work buffer for a W x H picture, as the layout needs.
size_t WorkBytes(int w, int h) {
  return static_cast<size_t>(w) * h + ((((w + 1) / 2) * (h + 1)) / 2) * 2;
}

// libyuv writes (w + 1) / 2 chroma samples per row at stride w / 2, so an odd
// side runs a little past the layout's end: a few spare bytes keep it inside.
size_t Slack(int w, int h) { return static_cast<size_t>(2 * (w + h) + 64); }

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

bool KelMediaVideoTranscoder::FitLandscape(int w, int h, int sw, int sh) {
  FitCache& c = Cache();
  int vw = visibleWidth_.load();
  int vh = visibleHeight_.load();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.sourceWidth != w || c.sourceHeight != h || c.serverWidth != sw ||
        c.serverHeight != sh) {
      const double scale = std::min(static_cast<double>(sw) / w, static_cast<double>(sh) / h);
      vw = RoundDown4(static_cast<int>(w * scale));
      vh = RoundDown4(static_cast<int>(h * scale));
      c.sourceWidth = w;
      c.sourceHeight = h;
      c.serverWidth = sw;
      c.serverHeight = sh;
    }
  }
  visibleWidth_.store(std::min(vw, w));
  visibleHeight_.store(std::min(vh, h));
  return false;
}

bool KelMediaVideoTranscoder::FitPortrait(int w, int h, int sw, int sh) {
  FitCache& c = Cache();
  int vw = w;
  int vh = h;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.sourceWidth != w || c.sourceHeight != h || c.serverWidth != sw ||
        c.serverHeight != sh) {
      const double scale = std::min(static_cast<double>(sw) / w, static_cast<double>(sh) / h);
      vw = RoundDown4(static_cast<int>(w * scale));
      vh = RoundDown4(static_cast<int>(h * scale));
      c.sourceWidth = w;
      c.sourceHeight = h;
      c.serverWidth = sw;
      c.serverHeight = sh;
    }
  }
  vw = std::min(vw, w);
  vh = std::min(vh, h);
  bool forced = false;
  if (sh < vh) {
    const int previous = vh;
    vh = sh;
    vw = std::min(RoundDown4(static_cast<int>(static_cast<double>(w) * sh / previous)), sw);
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

  const size_t bytes = WorkBytes(w, h);
  const size_t allocated = bytes + Slack(w, h);
  auto* work = static_cast<uint8_t*>(std::malloc(allocated));
  if (!work) return nullptr;
  // Even sizes are written whole by the conversion; only odd ones leave a gap.
  if (w % 2 || h % 2)
    std::memset(work, 0, allocated);
  else
    std::memset(work + bytes, 0, allocated - bytes);

  const size_t luma = static_cast<size_t>(w) * h;
  libyuv::ARGBToI420(in.data, w * 4, work, w, work + luma, w / 2, work + luma * 5 / 4, w / 2, w,
                     h);

  if (rotation != -1 && IsKnownRotation(rotation)) {
    auto* turned = static_cast<uint8_t*>(std::calloc(allocated, 1));
    if (!turned) {
      std::free(work);
      return nullptr;
    }
    const int dstStride = IsRightAngle(rotation) ? h : w;
    libyuv::I420Rotate(work, w, work + luma, w / 2, work + luma + (h / 2) * (w / 2), w / 2,
                       turned, dstStride, turned + luma, dstStride / 2, turned + luma * 5 / 4,
                       dstStride / 2, w, h, static_cast<libyuv::RotationMode>(rotation));
    std::memcpy(work, turned, bytes);
    std::free(turned);
    if (IsRightAngle(rotation)) std::swap(w, h);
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
    const size_t outLuma = static_cast<size_t>(vw) * vh;
    const size_t outBytes = outLuma * 3 / 2;
    auto* scaled = static_cast<uint8_t*>(std::malloc(outBytes + Slack(vw, vh)));
    if (!scaled) {
      std::free(work);
      return nullptr;
    }
    libyuv::I420Scale(work, w, work + luma, w / 2, work + luma * 5 / 4, w / 2, w, h, scaled, vw,
                      scaled + outLuma, vw / 2, scaled + outLuma * 5 / 4, vw / 2, vw, vh,
                      libyuv::kFilterBox);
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
    std::shared_ptr<VideoCapFrame> out = Convert(*frame);
    frame.reset();
    IKelMediaVideoTranscoderListener* listener = listener_.load();
    if (out && listener) listener->PushFrame(out);
  }
  KEL_LOG(1) << "VideoTranscoder thread end";
}
