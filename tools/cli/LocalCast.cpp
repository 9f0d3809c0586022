/*
 * Runs a casting host and a receiver emulator against each other over loopback. Open puts the
 * simulated platform and sound in place, wires the receiver's sinks and starts listening; Start
 * connects the host and holds the stream back until a display size has crossed. Cast only waits
 * and reports totals, while the media flows through the sinks. Finish stops the host, lets the
 * receiver drain, then shuts it down and writes the files. The sinks hold raw pointers to the MP4
 * writer and the picture, so both must outlive the receiver's threads.
 */
#include "tools/cli/LocalCast.h"

#include <cstdio>

#include "frame/MediaClock.h"
#include "frame/message/MessageText.h"
#include "platform/KelPlatform.h"
#include "platform/audio/KelAudioSystemFactory.h"
#include "platform/audio/sim/SimAudioSystem.h"
#include "tools/cli/HostCaster.h"
#include "tools/cli/SignalWait.h"
#include "tools/cli/SimAnimation.h"
#include "tools/receiver/CastingPeer.h"
#include "tools/receiver/Mp4CastWriter.h"
#include "tools/receiver/PngPicture.h"
#include "tools/receiver/ReceiverEmulator.h"

namespace kelcast {

namespace {
constexpr double kToneHz = 440.0;
constexpr int kStartTimeoutMs = 5000;
// What is still on the wire when the stream ends reaches the receiver in this time.
constexpr int kDrainMs = 300;
}  // namespace

LocalCast::LocalCast(Options options) : options_(std::move(options)) {}

// Each pointer is tested because Open or Start may have failed or never run. The host stops before
// the receiver it sends to.
LocalCast::~LocalCast() {
  if (caster_) caster_->Stop();
  if (receiver_) receiver_->Shutdown();
  if (casting_) casting_->Shutdown();
  if (animation_) animation_->Stop();
  if (sound_) KelAudioSystemFactory::Use(nullptr);
}

bool LocalCast::Open(std::string* error) {
  KelPlatform::UseSim();
  animation_ = std::make_unique<SimAnimation>();
  animation_->Start(options_.sourceWidth, options_.sourceHeight);
  sound_ = std::make_shared<SimAudioSystem>();
  sound_->AddDevice(SimAudioDevice::Config{})->SetSignal(SimAudioSignal::Sine(kToneHz, 0.5));
  // Must precede Start, whose HostCaster is to find the simulated sound.
  KelAudioSystemFactory::Use(sound_);

  if (!options_.mp4.empty()) mp4_ = std::make_unique<Mp4CastWriter>(options_.mp4);
  picture_ = std::make_unique<PngPicture>();
  receiver_ = std::make_unique<ReceiverEmulator>();
  if (options_.onMessage) {
    // A copy, so the observer does not depend on this object.
    auto onMessage = options_.onMessage;
    receiver_->SetObserver([onMessage](const ReceiverEmulator::Message& m, bool incoming) {
      onMessage(MessageText::Describe(*m), incoming);
    });
  }
  casting_ = std::make_unique<CastingPeer>(*receiver_);
  // Attach runs first, so the casting side is in place before a host can connect.
  if (!casting_->Attach() || !receiver_->Listen()) {
    *error = "the receiver emulator cannot listen";
    return false;
  }
  Mp4CastWriter* mp4 = mp4_.get();
  PngPicture* picture = options_.png.empty() ? nullptr : picture_.get();
  // Index of the middle unit: the default 3 seconds at 40 frames a second give 3 * 40 / 2 = 60. A
  // cast that ends before that unit keeps its first picture.
  const int pictureAt = options_.seconds * options_.framesPerSecond / 2;
  if (mp4) {
    receiver_->Video()->SetUnitSink([mp4](const VideoStreamReceiver::Unit& u, const uint8_t* d) {
      mp4->AddVideoUnit(u.timeStamp, d, u.bytes, u.idr);
    });
    receiver_->Audio()->SetFrameSink([mp4](const AudioStreamReceiver::Frame& f, const uint8_t* d) {
      mp4->AddAudioFrame(f.timeStamp, d, f.length);
    });
  }
  // Needed for the MP4 alone too, because the writer learns its video size from the decoded
  // pictures.
  if (mp4 || picture) {
    receiver_->Video()->SetPictureSink(
        [mp4, picture, pictureAt](const VideoStreamReceiver::Frame& f, const AVFrame* p) {
          if (mp4) mp4->SetVideoSize(f.width, f.height);
          // The first picture, replaced by one from the middle of the cast.
          if (picture && (f.unitIndex == pictureAt || picture->Empty())) picture->Take(p);
        });
  }
  return true;
}

bool LocalCast::Start(std::string* error) {
  if (!receiver_) {
    *error = "not open";
    return false;
  }

  caster_ = std::make_unique<HostCaster>();
  // Both ends must see the connection, since the receiver speaks first on it with the display
  // size.
  if (!caster_->Connect("127.0.0.1", receiver_->Port()) || !receiver_->WaitForConnection(5000)) {
    *error = "the host cannot reach the receiver";
    return false;
  }
  // The receiver tells its display as soon as the host is there, so the
  // chains are built for it and no later change rebuilds the encoder.
  if (!casting_->SendDisplaySize(options_.receiverWidth, options_.receiverHeight, true,
                                 options_.framesPerSecond) ||
      !caster_->WaitForDisplaySize(kStartTimeoutMs)) {
    *error = "the display size did not reach the host";
    return false;
  }
  return caster_->Start(kStartTimeoutMs, error);
}

std::string LocalCast::Ports() const {
  char text[200];
  std::snprintf(text, sizeof text,
                "127.0.0.1:%u (video port %u, audio port %u, congestion control %u, touch %u)",
                receiver_->Port(), casting_->VideoPort(), casting_->AudioPort(),
                casting_->CtcpPort(), casting_->TouchPort());
  return text;
}

void LocalCast::Cast(const std::function<void(double, uint64_t, uint64_t)>& everySecond) {
  // Ended is checked between waits of a second, so an end by the receiver is noticed up to a
  // second late.
  for (int s = 1; s <= options_.seconds && !caster_->Ended(); ++s) {
    if (SignalWait::Wait(1000)) break;
    const auto totals = receiver_->Video()->GetTotals();
    if (everySecond)
      everySecond((MediaClock::NowMs() - caster_->StreamMs()) / 1000.0, totals.frames,
                  totals.unitBytes);
  }
  // Taken here so that time spent between Cast and Finish does not count as casting.
  endMs_ = MediaClock::NowMs();
}

CastSummary LocalCast::Finish() {
  CastSummary summary;
  // A second call, or one before Start, gets an empty summary.
  if (finished_ || !caster_) return summary;
  finished_ = true;
  // Still 0 when Cast was never called.
  if (endMs_ == 0) endMs_ = MediaClock::NowMs();
  caster_->Stop();
  caster_->Report(endMs_, summary);
  SignalWait::Wait(kDrainMs);  // the last units reach the receiver
  summary.TakeReceiver(*receiver_->Video(), *receiver_->Audio(), caster_->TimeBaseMs(),
                       caster_->StartMs());

  receiver_->Shutdown();  // no sink runs after this
  casting_->Shutdown();
  animation_->Stop();
  // A path enters the summary only when its file was really written.
  if (mp4_ && mp4_->Finish()) summary.mp4 = mp4_->Path();
  if (!options_.png.empty() && picture_->Write(options_.png)) summary.png = options_.png;
  return summary;
}

}  // namespace kelcast
