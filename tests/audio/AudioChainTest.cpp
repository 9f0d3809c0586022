// The whole audio chain against the receiver emulator: a simulated output
// device plays a sine, recorder, encoder and pusher send it over TCP, and the
// emulator decodes what arrives.
#include <gtest/gtest.h>

#include <cmath>

#include "SignalAnalysis.h"
#include "audio/KelMediaAudioEncoder.h"
#include "audio/KelMediaAudioPusher.h"
#include "audio/KelMediaAudioRecorder.h"
#include "frame/MediaClock.h"
#include "platform/audio/sim/SimAudioSystem.h"
#include "platform/net/SocketBuilder.h"
#include "tools/receiver/AudioStreamReceiver.h"

using namespace kelcast;

namespace {

struct ChainCase {
  int channels;
  int rate;
};

class AudioChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(AudioChain, SineArrivesWithItsPitchLevelAndStamps) {
  const auto c = GetParam();
  constexpr double kLevel = 0.5;
  auto sim = std::make_shared<SimAudioSystem>();
  SimAudioDevice::Config cfg;
  cfg.channels = c.channels;
  cfg.sampleRate = c.rate;
  // The stamps below are wall-clock times of capture: they rise by one frame's
  // duration only while nothing is lost, so the device keeps 2 s for a
  // capturing thread the machine's load holds up.
  cfg.minBufferHns = 20000000;
  sim->AddDevice(cfg)->SetSignal(SimAudioSignal::Sine(1000.0, kLevel));

  AudioStreamReceiver rx;
  ASSERT_TRUE(rx.Listen());
  sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
  sockaddr address{};
  std::memcpy(&address, &a, sizeof a);

  // Built pusher first and started pushers first, as the casting service does.
  auto pusher = std::make_unique<KelMediaAudioPusher>(rx.Port(), address);
  auto encoder = std::make_unique<KelMediaAudioEncoder>(pusher.get());
  auto* recorder = new KelMediaAudioRecorder(encoder.get(), sim);
  const int64_t base = MediaClock::NowMs();
  recorder->SetTimeBase(base);
  ASSERT_TRUE(pusher->Start());
  ASSERT_TRUE(encoder->Start());
  ASSERT_TRUE(recorder->Start());

  constexpr size_t kFrames = 70;  // about 1.6 s
  const bool arrived = rx.WaitForFrames(kFrames, 20000);
  recorder->Stop();
  pusher->Stop();
  encoder->Stop();
  recorder->Release();
  ASSERT_TRUE(arrived) << rx.FrameCount();
  EXPECT_EQ(rx.DecodeErrors(), 0);
  EXPECT_EQ(rx.Connections(), 1);

  const auto frames = rx.Frames();
  for (const auto& f : frames) EXPECT_EQ(f.decodedSamples, 1024u * 2);
  // Stamps count from the time base and rise by 1024 / 44 100 s per frame.
  const double step = (static_cast<double>(frames[kFrames - 1].timeStamp) - frames[10].timeStamp) /
                      (kFrames - 1 - 10);
  EXPECT_NEAR(step, 1000.0 * 1024 / 44100, 1.5);
  EXPECT_LT(frames[0].timeStamp, 2000u);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].timeStamp, frames[i - 1].timeStamp);

  // Skip the encoder's start-up (look-ahead and the first partial block).
  const auto pcm = rx.Samples();
  for (int ch = 0; ch < 2; ++ch) {
    const auto x = SignalAnalysis::Channel(pcm, 2, ch, 4 * 1024);
    EXPECT_NEAR(SignalAnalysis::DominantFrequency(x, 44100), 1000.0, 10.0) << ch;
    EXPECT_NEAR(SignalAnalysis::Db(SignalAnalysis::Rms(x) / (kLevel / std::sqrt(2.0))), 0.0, 1.0)
        << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, AudioChain,
                         ::testing::Values(ChainCase{2, 48000}, ChainCase{6, 44100}),
                         [](const auto& info) {
                           return std::to_string(info.param.channels) + "ch" +
                                  std::to_string(info.param.rate);
                         });

}  // namespace
