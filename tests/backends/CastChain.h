// The stages of one cast wired as the casting service wires them — video
// (capturer -> transcoder -> encoder -> pusher) and audio (recorder -> AAC
// encoder -> pusher) — on whatever platform is chosen, pushing to a video and
// an audio receiver of the emulator on 127.0.0.1. Started downstream first,
// stopped pushers first. For the end-to-end tests and the benchmark.
#pragma once

#include <netinet/in.h>

#include <cstring>
#include <memory>

#include "audio/KelMediaAudioEncoder.h"
#include "audio/KelMediaAudioPusher.h"
#include "audio/KelMediaAudioRecorder.h"
#include "frame/MediaClock.h"
#include "platform/KelPlatform.h"
#include "platform/capture/KelWinScreenCapture.h"
#include "platform/net/SocketBuilder.h"
#include "video/KelCastWindow.h"
#include "video/KelMediaVideoCapturer.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"
#include "video/KelMediaVideoTranscoder.h"

namespace kelcast {

class CastChain {
 public:
  // audioPort 0: no audio chain.
  CastChain(IKelMediaStreamPlayClient* client, uint16_t videoPort, uint16_t audioPort,
            int displayWidth, int displayHeight, int fps)
      : fps_(fps) {
    videoPusher_ = std::make_unique<KelMediaVideoPusher>(videoPort, Loopback(), client);
    videoEncoder_.SetListener(videoPusher_.get());
    transcoder_.SetListener(&videoEncoder_);
    transcoder_.SetServerDisplaySize(displayWidth, displayHeight);
    capturer_ = std::make_unique<KelMediaVideoCapturer>(client,
                                                        KelPlatform::Windows().GetDesktopWindow());
    capturer_->SetListener(&transcoder_);
    if (audioPort != 0) {
      audioPusher_ = std::make_unique<KelMediaAudioPusher>(audioPort, Loopback());
      audioEncoder_ = std::make_unique<KelMediaAudioEncoder>(audioPusher_.get());
      recorder_ = new KelMediaAudioRecorder(audioEncoder_.get());  // the platform's sound
    }
  }
  ~CastChain() { Stop(); }

  bool Start() {
    castWindow.store(0);
    int width = 0;
    int height = 0;
    KelPlatform::Displays().GetPrimaryResolution(width, height);
    capturer_->SetDesireFps(67, true, fps_);
    capturer_->SetPrivacySwitch(false);
    capturer_->SetWindowInfo();
    capturer_->SetCaptureType(false, RECT{0, 0, width, height}, RECT{});
    capturer_->PrepareCapture();
    timeBase_ = MediaClock::NowMs();
    KelWinScreenCapture::SetDefaultTimeBase(timeBase_);
    capturer_->SetCaptureTimeBase(timeBase_);
    bool ok = videoPusher_->Start() && videoEncoder_.Start() && transcoder_.Start() &&
              capturer_->Start();
    if (ok && recorder_) {
      recorder_->SetTimeBase(timeBase_);
      ok = audioPusher_->Start() && audioEncoder_->Start() && recorder_->Start();
    }
    return ok;
  }

  void Stop() {
    if (!capturer_) return;
    videoPusher_->Stop();
    if (audioPusher_) audioPusher_->Stop();
    capturer_->StopWorking();
    capturer_->StopCapture(true);
    capturer_->Stop();
    if (recorder_) recorder_->Stop();
    transcoder_.Stop();
    videoEncoder_.Stop();
    if (audioEncoder_) audioEncoder_->Stop();
    capturer_.reset();
    if (recorder_) recorder_->Release();
    recorder_ = nullptr;
  }

  int64_t TimeBase() const { return timeBase_; }
  // The service's cursor flag, as it hands it to its capturer.
  void SetCursorVisible(bool visible) { capturer_->SetCursorVisible(visible); }

 private:
  static sockaddr Loopback() {
    sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
    sockaddr address;
    std::memcpy(&address, &a, sizeof address);
    return address;
  }

  const int fps_;
  int64_t timeBase_ = 0;
  std::unique_ptr<KelMediaVideoPusher> videoPusher_;
  KelMediaVideoEncoder videoEncoder_;
  KelMediaVideoTranscoder transcoder_;
  std::unique_ptr<KelMediaVideoCapturer> capturer_;
  std::unique_ptr<KelMediaAudioPusher> audioPusher_;
  std::unique_ptr<KelMediaAudioEncoder> audioEncoder_;
  KelMediaAudioRecorder* recorder_ = nullptr;  // reference counted
};

}  // namespace kelcast
