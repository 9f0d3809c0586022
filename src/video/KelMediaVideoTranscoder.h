// Second stage of the casting video chain: 32-bit pictures (B,G,R,A in memory)
// in, I420 pictures that fit the receiver's display out.
//
// Owner: the casting service, which points the output at the encoder's queue
// (SetListener) before Start and tells the receiver's display size with
// SetServerDisplaySize at any time (read once per picture by the worker).
// Threads: the capturer pushes into the queue; the worker converts with libyuv
// (ARGBToI420, I420Rotate, I420Scale with the box filter) and blocks in the
// encoder's PushFrame while that queue is full. The destructor aborts the own
// queue, then stops and joins the worker.
//
// Fit: the visible size is the picture scaled by min(server / source) in both
// directions, each side rounded down to a multiple of 4, never enlarged, and
// then down to even (x264 takes even sides only, so an odd window is scaled
// down by one pixel on its odd side). It is recomputed only when the source or
// server size changes, against a cache shared by every transcoder of the
// process and reset when a worker starts.
// Portrait pictures (narrower than tall) are recomputed from the cache the way
// a rotated phone screen arrives, and forced down to the server height when
// they would exceed it.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/KelListeners.h"
#include "frame/Thread.h"

namespace kelcast {

class KelMediaVideoTranscoder : public Thread, public IKelVideoCaptureListener {
 public:
  KelMediaVideoTranscoder();
  ~KelMediaVideoTranscoder() override;

  void SetListener(IKelMediaVideoTranscoderListener* listener) { listener_.store(listener); }
  // Ignored (and logged with "unset width: ") unless both sides are at least 1.
  void SetServerDisplaySize(int width, int height);

  int ServerWidth() const { return serverWidth_.load(); }
  int ServerHeight() const { return serverHeight_.load(); }
  // Size of the last picture sent on (worker thread writes, anyone reads).
  int VisibleWidth() const { return visibleWidth_.load(); }
  int VisibleHeight() const { return visibleHeight_.load(); }

  // Converts one picture as the worker does and returns the output frame
  // (null when the input is unusable). Benchmarks call it without the thread.
  std::shared_ptr<VideoCapFrame> Convert(const VideoCapFrame& frame);
  // Forgets the process-wide fit cache (the worker does this when it starts).
  static void ResetFitCache();

  // Stop wakes a worker waiting in the queue, and the queue stays aborted
  // from then on: a producer still running must not block on a stage that no
  // longer takes frames, even after it clears the queue (which would reset
  // the abort). A stopped stage is not started again; the chain is rebuilt.
  void StopBlocking() override {
    stopped_.store(true);
    AbortFrames();
  }
  void ClearFrames() override {
    IKelVideoCaptureListener::ClearFrames();
    if (stopped_.load()) AbortFrames();
  }

 protected:
  void WorkingFunc() override;

 private:
  // Fit of a W x H picture (after rotation); true when scaling is forced.
  bool FitLandscape(int width, int height, int serverWidth, int serverHeight);
  bool FitPortrait(int width, int height, int serverWidth, int serverHeight);

  std::atomic<IKelMediaVideoTranscoderListener*> listener_{nullptr};
  std::atomic<int32_t> serverWidth_{0};
  std::atomic<int32_t> serverHeight_{0};
  std::atomic<int32_t> visibleWidth_{0};
  std::atomic<int32_t> visibleHeight_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace kelcast
