// Third stage of the casting video chain: I420 pictures in, H.264 access units
// (Annex B) out, one VideoEncodedFrame per unit with the picture's time stamp.
//
// Owner: the casting service, which sets the output (the pusher's queue) with
// SetListener before Start. The worker (re)creates the x264 encoder on the
// first picture and whenever the picture size, the bitrate factor or the
// nominal frame rate changes,
// dropping the pusher's queued units of the old stream first; it keeps the
// congestion controller's limits in step with the picture size. A picture
// whose encoder cannot open (no size, a size x264 refuses) is dropped, and the
// next picture opens an encoder again whatever its size.
// Threads: RequestKeyFrame and SetBitRate come from the service's thread or
// the controller's callback thread (both values are atomics); the transcoder
// pushes into the queue; the worker pushes into and clears the pusher's queue.
// After a forced key frame is encoded the pusher's queue is cleared before the
// key frame is pushed, so the receiver resumes on it. The destructor aborts the
// own queue, then stops and joins the worker; the encoder closes on the worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/KelListeners.h"
#include "frame/Thread.h"

namespace kelcast {

class X264Encoder;

class KelMediaVideoEncoder : public Thread, public IKelMediaVideoTranscoderListener {
 public:
  // Reads the configured HD mode: factor 2.0 for "UHD", 0.25 for "FL", else 1.0.
  KelMediaVideoEncoder();
  ~KelMediaVideoEncoder() override;

  void SetListener(IKelVideoEncoderListener* listener) { listener_.store(listener); }
  void RequestKeyFrame();
  void SetBitRate(double factor);
  double GetBitRate() const { return bitrateFactor_.load(); }
  // Size of the current encoder; read by the bitrate adaptation.
  int FrameWidth() const { return frameWidth_.load(); }
  int FrameHeight() const { return frameHeight_.load(); }
  bool KeyFrameRequested() const { return keyFrameRequested_.load(); }
  // Pictures encoded by every video encoder of the process so far; any
  // thread may read it.
  static uint64_t TotalEncodedFrames();

  // Encoder threads (1 to 8) for the next encoder built; 0 (the default)
  // chooses by picture size (ThreadsFor).
  void SetEncoderThreads(int threads);
  // The threads an encoder of this size gets when none were set: the least
  // CPU whose encode p95 stays within half a capture interval at 40 fps, the
  // other half being the rest of the chain's, and of equal CPU the one that
  // gets the first picture out soonest (docs/architecture.md has the
  // measurements): 1 up to 640x360, 2 up to 1920x1080, 4 above.
  static int ThreadsFor(int width, int height);
  // The receiver's desired frame rate, the encoder's nominal rate; 0 or less
  // means unknown (30). A change rebuilds the encoder on the next picture.
  // Any thread.
  void SetNominalFps(int fps) { nominalFps_.store(fps > 0 ? fps : 0); }
  int NominalFps() const;

  // Called by the worker; public so the rebuild rules can be driven directly.
  bool InitEncoder(int width, int height, bool reconfig);

  // Bitrate in kbit/s for a picture size and factor: w * h * 3 * factor / 8 / 1024.
  static double BitrateFor(int width, int height, double factor);

  // Stop wakes a worker waiting in the queue, and the queue stays aborted
  // from then on: a producer still running must not block on a stage that no
  // longer takes frames, even after it clears the queue (which would reset
  // the abort). A stopped stage is not started again; the chain is rebuilt.
  void StopBlocking() override {
    stopped_.store(true);
    AbortFrames();
  }
  void ClearFrames() override {
    IKelMediaVideoTranscoderListener::ClearFrames();
    if (stopped_.load()) AbortFrames();
  }

 protected:
  void WorkingFunc() override;

 private:
  void SetControllerLimits();
  void Encode(const VideoCapFrame& picture);

  std::atomic<double> bitrateFactor_{1.0};
  std::atomic<bool> keyFrameRequested_{true};
  X264Encoder* encoder_ = nullptr;  // worker thread only
  std::atomic<IKelVideoEncoderListener*> listener_{nullptr};
  std::atomic<int32_t> frameWidth_{0};
  std::atomic<int32_t> frameHeight_{0};
  bool firstInit_ = true;  // worker thread only
  std::atomic<int> threads_{0};
  std::atomic<int> nominalFps_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace kelcast
