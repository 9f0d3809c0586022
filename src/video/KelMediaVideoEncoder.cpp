/*
 * Turns queued I420 pictures into H.264 units and hands them to the listener on one worker thread.
 * The worker pops a picture, compares its size, the bitrate factor and the nominal frame rate with
 * those of the last encoder, rebuilds the encoder on a difference, then encodes. Setters called
 * from other threads only store atomics, which the worker picks up at the next picture, so the
 * encoder itself needs no lock. The worker also starts the congestion controller once the first
 * encoder has opened and sets its limits from the picture size.
 */
#include "video/KelMediaVideoEncoder.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "congestion/CtcpController.h"
#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/system/KelConfigSys.h"
#include "video/KelVideoStageTimes.h"
#include "video/X264Encoder.h"

namespace kelcast {

namespace {

double FactorForMode(const std::wstring& mode) {
  if (mode == L"UHD") return 2.0;
  if (mode == L"FL") return 0.25;
  return 1.0;
}

constexpr int kUnknownFps = 30;

// The size's base rate at factor 1.0, in whole units: 1920x1080 gives 2073600 * 3 / 1024 = 6075.
// The double arithmetic keeps large sizes from overflowing int.
int StartRate(int w, int h) { return static_cast<int>(static_cast<double>(w) * h * 3 / 1024); }

// Counts pictures, not units: Encode adds one per successful encode, even with no listener set.
std::atomic<uint64_t> g_encodedFrames{0};
}  // namespace

uint64_t KelMediaVideoEncoder::TotalEncodedFrames() { return g_encodedFrames.load(); }

KelMediaVideoEncoder::KelMediaVideoEncoder() {
  bitrateFactor_.store(FactorForMode(KelConfigSys::GetHDMode()));
  // The first picture encoded is therefore forced to be a key frame.
  keyFrameRequested_.store(true);
}

KelMediaVideoEncoder::~KelMediaVideoEncoder() {
  // The order matters: the loop condition goes false first, then the abort wakes a worker waiting
  // in PopFrame, and only then does Stop join it. Joining before the abort could wait on a worker
  // that is still blocked.
  StopWorking();
  AbortFrames();
  Stop();
  delete encoder_;  // only left when the worker never ran
}

void KelMediaVideoEncoder::RequestKeyFrame() {
  KEL_LOG(1) << "RequestKeyFrame";
  keyFrameRequested_.store(true);
}

void KelMediaVideoEncoder::SetBitRate(double factor) {
  KEL_LOG(1) << "bitrate:" << factor;
  bitrateFactor_.store(factor);
}

void KelMediaVideoEncoder::SetEncoderThreads(int threads) {
  // A value out of range is ignored and the earlier one stays. A change does not trigger a
  // rebuild; it is read at the next InitEncoder.
  if (threads >= 0 && threads <= 8) threads_.store(threads);
}

int KelMediaVideoEncoder::ThreadsFor(int width, int height) {
  // Widened before multiplying so that a large size cannot overflow int. 1280x720 is 921600, above
  // 230400 and below 2073600, so it gets 2 threads.
  const int64_t area = static_cast<int64_t>(width) * height;
  if (area <= 640 * 360) return 1;
  if (area <= 1920 * 1080) return 2;
  return 4;
}

int KelMediaVideoEncoder::NominalFps() const {
  const int fps = nominalFps_.load();
  return fps > 0 ? fps : kUnknownFps;
}

double KelMediaVideoEncoder::BitrateFor(int width, int height, double factor) {
  // 0.125 is 1/8 and 0.0009765625 is 1/1024. For 1920x1080 at factor 1.0 the result is 759.375.
  return static_cast<double>(width) * height * 3 * factor * 0.125 * 0.0009765625;
}

bool KelMediaVideoEncoder::InitEncoder(int width, int height, bool reconfig) {
  // Stored before the encoder is known to open, because SetControllerLimits and the start rate
  // read the size from here.
  frameWidth_.store(width);
  frameHeight_.store(height);
  KEL_LOG(1) << "InitEncoder ";
  const double factor = bitrateFactor_.load();
  const double bitrate = BitrateFor(width, height, factor);
  KEL_LOG(1) << "Current bitrate is :" << bitrate << " m_bitrate: " << factor
             << " frame_width: " << width << " frame_height: " << height << "," << reconfig;

  S_IKelH264EncoderParam param;
  param.height = height;
  param.width = width;
  param.frameRate = NominalFps();
  param.bitrate = bitrate;
  param.speedPreset = 2;
  param.tune = 1;
  param.profile = 1;
  param.threads = threads_.load() > 0 ? threads_.load() : ThreadsFor(width, height);
  // SetBitRate accepts any factor, so a zero or negative one is caught here along with an empty
  // size.
  const bool usable = width > 0 && height > 0 && bitrate > 0.0;

  if (encoder_) {
    if (reconfig && usable) {
      // Field 4 stays as the encoder has it.
      param.keyFrameInterval = encoder_->m_param.keyFrameInterval;
      encoder_->m_param = param;
      KEL_LOG(1) << "reconfig:" << encoder_->ReConfig();
    }
    KEL_LOG(1) << "EncoderClass";
    // With or without a ReConfig before it, the existing encoder is closed and replaced by a new
    // one.
    encoder_->Close();
    delete encoder_;
    encoder_ = nullptr;
  } else {
    KEL_LOG(1) << "EncoderClass";
  }

  // Created even for unusable parameters, so encoder_ is not null after a failed call. Callers
  // must go by the return value, not the pointer.
  encoder_ = new X264Encoder();
  if (!usable) return false;
  // The whole parameter struct is assigned next, so the new encoder's own interval is copied in
  // first to survive it.
  param.keyFrameInterval = encoder_->m_param.keyFrameInterval;
  encoder_->m_param = param;
  return encoder_->Open() == IKELH264ENC_RET_SUCCESS;
}

void KelMediaVideoEncoder::SetControllerLimits() {
  const double area = static_cast<double>(frameWidth_.load()) * frameHeight_.load();
  // The limits are 2 and 0.25 times the base rate, the same factors as the "UHD" and "FL" modes:
  // 1920x1080 gives 12150 and 1518. The current factor plays no part.
  CtcpController::GetInstance().SetCtcpMaxMinBitrate(static_cast<int>(2 * area * 3 / 1024),
                                                     static_cast<int>(0.25 * area * 3 / 1024));
}

void KelMediaVideoEncoder::Encode(const VideoCapFrame& picture) {
  if (!encoder_) return;
  const size_t luma = static_cast<size_t>(picture.width) * picture.height;
  // The planes are packed without padding, U after Y and V a quarter of the luma size later. For
  // 640x360, U starts at 230400 and V at 288000.
  unsigned char* planes[3] = {picture.data, picture.data + luma, picture.data + luma * 5 / 4};
  unsigned char* units[X264Encoder::kMaxUnits] = {};
  unsigned int sizes[X264Encoder::kMaxUnits] = {};
  // Taken now so that a request arriving during the encode is kept for the next picture.
  const bool force = keyFrameRequested_.exchange(false);
  encoder_->SetNextTimeStamp(picture.timeStamp);
  const int64_t startUs = MediaClock::NowUs();
  if (encoder_->RequestEncodedFrame(planes, units, sizes, force) != IKELH264ENC_RET_SUCCESS) {
    // Puts the request back, so a failed encode does not lose the key frame; the next picture
    // tries again.
    if (force) keyFrameRequested_.store(true);
    return;
  }
  KelVideoStageTimes::Record(KelVideoStageTimes::kEncode, MediaClock::NowUs() - startUs);
  // Loaded once, so the clear and the pushes below go to the same listener even if it is changed
  // meanwhile.
  IKelVideoEncoderListener* listener = listener_.load();
  if (force && listener) {
    // Units of the old picture sequence would only delay the key frame.
    KEL_LOG(1) << "ClearFrames";
    listener->ClearFrames();
    KEL_LOG(1) << "ClearFrames end";
  }
  g_encodedFrames.fetch_add(1);
  // The first null entry ends the list; the array starts out all null, so unused slots are never
  // read as units.
  for (int i = 0; i < X264Encoder::kMaxUnits && units[i]; ++i) {
    if (!listener) {
      // Without a listener no frame object takes the buffer, so it is freed here.
      std::free(units[i]);
      continue;
    }
    auto unit = std::make_shared<VideoEncodedFrame>();
    unit->data = units[i];
    unit->size = static_cast<int32_t>(sizes[i]);
    unit->timeStamp = picture.timeStamp;
    if (!listener->PushFrame(unit)) KEL_LOG(1) << "PushFrame failed";
  }
}

// Runs until stopped. The last* variables describe the encoder now open, and zeros mean that none
// can be relied on, which sends the next picture with a real size to the rebuild branch.
void KelMediaVideoEncoder::WorkingFunc() {
  KEL_LOG(1) << "VideoEncoder thread start";
  int lastWidth = 0;
  int lastHeight = 0;
  double lastFactor = 0.0;
  int lastFps = 0;
  firstInit_ = true;
  int64_t lastTick = MediaClock::NowMs();
  // InitEncoder replaces the working encoder even when the new one cannot
  // open, so after a failure no remembered size may match the next picture.
  auto forget = [&] {
    lastWidth = 0;
    lastHeight = 0;
    lastFactor = 0.0;
    lastFps = 0;
  };

  while (Working()) {
    std::shared_ptr<VideoCapFrame> picture;
    if (!PopFrame(picture)) {
      KEL_LOG(1) << "Encoder PopFrame failed";
      // An aborted queue can make PopFrame fail at once, so the pause keeps the loop from
      // spinning.
      Sleep(25);
      continue;
    }
    const int64_t now = MediaClock::NowMs();
    if (now - lastTick > 3000)
      KEL_LOG(1) << "encoder frame times exceed 3 second " << now << "  " << lastTick;

    // For I420 the buffer must hold w * h * 3 / 2 bytes, 345600 for 640x360. A picture with a zero
    // side passes the check below and is refused by InitEncoder instead.
    const int w = picture->width;
    const int h = picture->height;
    // A picture claiming a size its buffer does not hold would make x264 read
    // past it: treat it like an empty one.
    if (w > 0 && h > 0 &&
        (!picture->data ||
         static_cast<int64_t>(picture->size) < static_cast<int64_t>(w) * h * 3 / 2)) {
      KEL_LOG(1) << "InitEncoder failed end encoder ";
      lastTick = MediaClock::NowMs();
      continue;
    }

    const double factor = bitrateFactor_.load();
    const int fps = NominalFps();
    if (factor == lastFactor && w == lastWidth && h == lastHeight && fps == lastFps) {
      // Same size, factor and rate, yet the picture is marked as changed: the encoder is rebuilt
      // without a ReConfig, and the listener's queue is not cleared.
      if (picture->rotation == -1 && picture->sizeChanged) {
        const bool ok = InitEncoder(w, h, false);
        KEL_LOG(2) << "InitEncoder Rotate return : " << (ok ? "success" : "false") << "," << w
                   << "," << h;
        SetControllerLimits();
        lastWidth = w;
        lastHeight = h;
        // The old encoder is gone and the new one did not open: forget the
        // size so that the next picture opens one instead of encoding on it.
        if (!ok) forget();
      }
    } else {
      IKelVideoEncoderListener* listener = listener_.load();
      // Units still queued belong to the stream that ends here, so they are dropped before the new
      // encoder makes any.
      if (listener) listener->ClearFrames();
      const bool ok = InitEncoder(w, h, factor != lastFactor);
      KEL_LOG(1) << "InitEncoder return : " << (ok ? "success" : "false");
      if (!ok) {
        KEL_LOG(1) << "InitEncoder failed end encoder ";
        forget();
        lastTick = MediaClock::NowMs();
        continue;
      }
      // Must be worked out before lastWidth and lastHeight are overwritten. After forget() it is
      // true, so the limits are set again on recovery.
      const bool sizeChanged = w != lastWidth || h != lastHeight;
      if (sizeChanged) SetControllerLimits();
      lastWidth = w;
      lastHeight = h;
      lastFactor = factor;
      lastFps = fps;
      if (firstInit_) {
        // Reached only after an encoder has opened, so failed first pictures do not start the
        // controller. firstInit_ limits this to once per run, and the limits are set again after
        // the start.
        CtcpController::GetInstance().StartCtcp(StartRate(frameWidth_.load(), frameHeight_.load()));
        SetControllerLimits();
        firstInit_ = false;
      }
      KEL_LOG(1) << "InitEncoder return : " << ", pwidth:" << w << ",pheigt:" << h
                 << ", rotate:" << picture->rotation;
    }

    Encode(*picture);
    lastTick = MediaClock::NowMs();
  }

  // Closing here keeps the encoder on the worker thread; the null pointer makes the destructor's
  // delete do nothing.
  if (encoder_) {
    encoder_->Close();
    delete encoder_;
    encoder_ = nullptr;
  }
  KEL_LOG(1) << "VideoEncoder thread end";
}

}  // namespace kelcast
