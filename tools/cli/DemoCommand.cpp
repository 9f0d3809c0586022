#include "tools/cli/DemoCommand.h"

#include <cstdio>
#include <memory>

#include "frame/MediaClock.h"
#include "frame/message/MessageText.h"
#include "platform/KelPlatform.h"
#include "platform/audio/KelAudioSystemFactory.h"
#include "platform/audio/sim/SimAudioSystem.h"
#include "tools/cli/CastSummary.h"
#include "tools/cli/HostCaster.h"
#include "tools/cli/ProcessCpu.h"
#include "tools/cli/SignalWait.h"
#include "tools/cli/SimAnimation.h"
#include "tools/cli/StatusLine.h"
#include "tools/receiver/CastingPeer.h"
#include "tools/receiver/Mp4CastWriter.h"
#include "tools/receiver/PngPicture.h"
#include "tools/receiver/ReceiverEmulator.h"

namespace {

constexpr double kToneHz = 440.0;
constexpr int kStartTimeoutMs = 5000;
// What is still on the wire when the stream ends reaches the receiver in this time.
constexpr int kDrainMs = 300;

std::string PngPathFor(const std::string& mp4) {
  const size_t dot = mp4.rfind('.');
  const size_t slash = mp4.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return mp4 + ".png";
  return mp4.substr(0, dot) + ".png";
}

}  // namespace

int DemoCommand::Run(const Options& options) {
  const bool story = !options.json;  // the JSON object is all there is on stdout
  KelPlatform::UseSim();
  SimAnimation animation;
  animation.Start(options.sourceWidth, options.sourceHeight);
  auto sound = std::make_shared<SimAudioSystem>();
  sound->AddDevice(SimAudioDevice::Config{})->SetSignal(SimAudioSignal::Sine(kToneHz, 0.5));
  KelAudioSystemFactory::Use(sound);

  // Before the receiver: its threads call into these until it shuts down.
  Mp4CastWriter mp4(options.output);
  PngPicture picture;
  ReceiverEmulator receiver;
  if (story) {
    receiver.SetObserver([](const ReceiverEmulator::Message& m, bool incoming) {
      std::printf("%-18s %s\n", incoming ? "host -> receiver:" : "receiver -> host:",
                  MessageText::Describe(*m).c_str());
      std::fflush(stdout);
    });
  }
  CastingPeer casting(receiver);
  casting.SetDisplay(options.receiverWidth, options.receiverHeight, options.framesPerSecond);
  if (!casting.Attach() || !receiver.Listen()) {
    std::fprintf(stderr, "demo: the receiver emulator cannot listen\n");
    KelAudioSystemFactory::Use(nullptr);
    return 1;
  }

  const int pictureAt = options.seconds * options.framesPerSecond / 2;
  receiver.Video()->SetUnitSink([&mp4](const VideoStreamReceiver::Unit& u, const uint8_t* data) {
    mp4.AddVideoUnit(u.timeStamp, data, u.bytes, u.idr);
  });
  receiver.Video()->SetPictureSink(
      [&mp4, &picture, pictureAt](const VideoStreamReceiver::Frame& f, const AVFrame* p) {
        mp4.SetVideoSize(f.width, f.height);
        // The first picture, replaced by one from the middle of the cast.
        if (f.unitIndex == 0 || picture.Empty() || f.unitIndex == pictureAt) picture.Take(p);
      });
  receiver.Audio()->SetFrameSink([&mp4](const AudioStreamReceiver::Frame& f, const uint8_t* data) {
    mp4.AddAudioFrame(f.timeStamp, data, f.length);
  });
  if (story) {
    std::printf("receiver emulator on 127.0.0.1:%u (video port %u, audio port %u, "
                "congestion control %u, touch %u)\n",
                receiver.Port(), casting.VideoPort(), casting.AudioPort(), casting.CtcpPort(),
                casting.TouchPort());
  }

  HostCaster caster;
  if (!caster.Connect("127.0.0.1", receiver.Port())) {
    std::fprintf(stderr, "demo: the host cannot reach the receiver\n");
    KelAudioSystemFactory::Use(nullptr);
    return 1;
  }
  const double cpu0 = ProcessCpu::Seconds();
  const int64_t wall0 = MediaClock::NowMs();
  std::string error;
  if (!caster.Start(kStartTimeoutMs, &error)) {
    std::fprintf(stderr, "demo: the cast did not start: %s\n", error.c_str());
    KelAudioSystemFactory::Use(nullptr);
    return 1;
  }
  if (story) {
    std::printf("casting the simulated desktop (%dx%d) and a %.0f Hz tone to a %dx%d receiver "
                "at %d fps for %d s ...\n",
                options.sourceWidth, options.sourceHeight, kToneHz, options.receiverWidth,
                options.receiverHeight, options.framesPerSecond, options.seconds);
    std::fflush(stdout);
  }
  {
    StatusLine status;
    uint64_t lastFrames = 0;
    uint64_t lastBytes = 0;
    for (int s = 1; s <= options.seconds && !caster.Ended(); ++s) {
      if (SignalWait::Wait(1000)) break;
      const auto totals = receiver.Video()->GetTotals();
      status.Update((MediaClock::NowMs() - caster.StreamMs()) / 1000.0, totals.frames,
                    static_cast<double>(totals.frames - lastFrames),
                    static_cast<double>(totals.unitBytes - lastBytes) * 8.0 / 1000.0);
      lastFrames = totals.frames;
      lastBytes = totals.unitBytes;
    }
  }
  const int64_t endMs = MediaClock::NowMs();
  caster.Stop();
  const double cpu = ProcessCpu::Seconds() - cpu0;
  const int64_t wall = MediaClock::NowMs() - wall0;
  SignalWait::Wait(kDrainMs);  // let the receiver take in the last units

  CastSummary summary;
  const auto sent = caster.Totals();
  summary.framesCaptured = sent.captured;
  summary.framesEncoded = sent.encoded;
  summary.framesPushed = sent.pushed;
  summary.videoBytesSent = sent.videoBytes;
  summary.audioFramesSent = sent.audioFrames;
  summary.audioBytesSent = sent.audioBytes;
  summary.castSeconds = (endMs - caster.StreamMs()) / 1000.0;
  summary.cpuCores = wall > 0 ? cpu * 1000.0 / static_cast<double>(wall) : 0;
  summary.TakeReceiver(*receiver.Video(), *receiver.Audio(), caster.TimeBaseMs(),
                       caster.StartMs());

  receiver.Shutdown();  // no sink runs after this
  casting.Shutdown();
  animation.Stop();
  KelAudioSystemFactory::Use(nullptr);
  if (mp4.Finish()) summary.mp4 = mp4.Path();
  const std::string png = PngPathFor(options.output);
  if (picture.Write(png)) summary.png = png;

  if (options.json) {
    std::printf("%s\n", summary.Json().dump().c_str());
  } else {
    for (const auto& line : summary.Lines()) std::printf("%s\n", line.c_str());
  }
  if (summary.framesDecoded == 0) {
    std::fprintf(stderr, "demo: nothing was decoded\n");
    return 1;
  }
  return 0;
}
