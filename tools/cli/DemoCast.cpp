/*
 * Builds, starts and tears down the video and audio chains of one demo cast. The constructor
 * creates the stages from the pushers backwards and gives each one a raw pointer to its consumer.
 * Start configures the capturer, gives both chains one time base and then starts each consumer
 * before its producer. Stop halts the stages and destroys them from producer to consumer, so it
 * ends the useful life of the object.
 */
#include "tools/cli/DemoCast.h"

#include "audio/KelMediaAudioEncoder.h"
#include "audio/KelMediaAudioPusher.h"
#include "audio/KelMediaAudioRecorder.h"
#include "frame/MediaClock.h"
#include "platform/KelPlatform.h"
#include "platform/audio/sim/SimAudioSystem.h"
#include "platform/capture/KelWinScreenCapture.h"
#include "platform/display/IDisplaySystem.h"
#include "platform/window/IWindowSystem.h"
#include "video/KelCastWindow.h"
#include "video/KelMediaVideoCapturer.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"
#include "video/KelMediaVideoTranscoder.h"

namespace {
// Above this receiver version the capturer takes the receiver's frame rate.
constexpr int kReceiverSdkVersion = 67;
}  // namespace

DemoCast::DemoCast(IKelMediaStreamPlayClient* client, sockaddr receiver, uint16_t videoPort,
                   uint16_t audioPort, Options options)
    : options_(options) {
  // Built back to front, each stage pointed at the next one's queue.
  videoPusher_ = std::make_unique<KelMediaVideoPusher>(videoPort, receiver, client);
  videoEncoder_ = std::make_unique<KelMediaVideoEncoder>();
  videoEncoder_->SetListener(videoPusher_.get());
  transcoder_ = std::make_unique<KelMediaVideoTranscoder>();
  transcoder_->SetListener(videoEncoder_.get());
  transcoder_->SetServerDisplaySize(options_.displayWidth, options_.displayHeight);
  capturer_ = std::make_unique<KelMediaVideoCapturer>(
      client, KelPlatform::Windows().GetDesktopWindow());
  capturer_->SetListener(transcoder_.get());

  // Shared ownership: the recorder is handed the same sound system that this object keeps.
  sound_ = std::make_shared<SimAudioSystem>();
  sound_->AddDevice(SimAudioDevice::Config{})
      ->SetSignal(SimAudioSignal::Sine(options_.toneHz, 0.5));
  audioPusher_ = std::make_unique<KelMediaAudioPusher>(audioPort, receiver);
  audioEncoder_ = std::make_unique<KelMediaAudioEncoder>(audioPusher_.get());
  recorder_ = new KelMediaAudioRecorder(audioEncoder_.get(), sound_);
}

DemoCast::~DemoCast() { Stop(); }

bool DemoCast::Start() {
  castWindow.store(0);  // the whole desktop
  int width = 0, height = 0;
  KelPlatform::Displays().GetPrimaryResolution(width, height);
  const RECT screen{0, 0, width, height};
  capturer_->SetDesireFps(kReceiverSdkVersion, true, options_.framesPerSecond);
  capturer_->SetPrivacySwitch(false);
  capturer_->SetWindowInfo();
  capturer_->SetCaptureType(false, screen, RECT{});
  capturer_->PrepareCapture();

  // One time base for the capture back ends and the recorder, so video and
  // audio stamps are comparable at the receiver.
  const int64_t base = MediaClock::NowMs();
  KelWinScreenCapture::SetDefaultTimeBase(base);
  capturer_->SetCaptureTimeBase(base);
  recorder_->SetTimeBase(base);

  // The chain short-circuits: after the first stage that fails, the later ones are not started.
  // Nothing is rolled back here, so the stages already running go on until Stop or the destructor.
  started_ = videoPusher_->Start() && videoEncoder_->Start() && transcoder_->Start() &&
             capturer_->Start() && audioPusher_->Start() && audioEncoder_->Start() &&
             recorder_->Start();
  return started_;
}

void DemoCast::Stop() {
  // A null capturer marks an object that was already stopped, which makes the destructor's call
  // harmless after an explicit Stop. It also means that Start cannot follow Stop, since the stages
  // are gone.
  if (!capturer_) return;
  videoPusher_->Stop();
  audioPusher_->Stop();
  capturer_->StopWorking();
  capturer_->StopCapture(true);
  capturer_->Stop();
  recorder_->Stop();
  transcoder_->Stop();
  videoEncoder_->Stop();
  audioEncoder_->Stop();

  // Producers go before their consumers, because each holds a raw pointer to the next stage. The
  // audio side below keeps the same order: recorder, encoder, pusher.
  capturer_.reset();
  transcoder_.reset();
  videoEncoder_.reset();
  videoPusher_.reset();
  recorder_->Release();
  recorder_ = nullptr;
  audioEncoder_.reset();
  audioPusher_.reset();
  started_ = false;
}
