#include "audio/KelMediaAudioEncoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "frame/KelMath.h"
#include "AacTestDecoder.h"
#include "AudioTestSinks.h"
#include "SignalAnalysis.h"
#include "audio/KelAacEncoder.h"
#include "audio/KelMediaAudioPusher.h"
#include "platform/net/SocketBuilder.h"
#include "support/LogCapture.h"
#include "support/ThreadCpuTime.h"

using namespace kelcast;

namespace {

// A 16-bit packet of a sine, continuing at sample frame `start`.
std::shared_ptr<KelMediaFrame> SinePacket(int channels, int rate, int frames, int64_t start,
                                          double frequency, double level, uint32_t stamp) {
  auto p = std::make_shared<KelMediaFrame>(channels * frames * 2);
  p->channels = channels;
  p->frames = frames;
  p->sampleRate = rate;
  p->length = channels * frames * 2;
  p->timeStamp = stamp;
  auto* s = reinterpret_cast<int16_t*>(p->data);
  for (int i = 0; i < frames; ++i) {
    const double v = level * std::sin(2 * KelMath::kPi * frequency * (start + i) / rate);
    for (int c = 0; c < channels; ++c) s[i * channels + c] = static_cast<int16_t>(v * 32767);
  }
  return p;
}

class EncoderFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    encoder.Stop();
    pusher.Stop();
  }
  // Feeds `ms` of sine in 10 ms packets, stamped 10 ms apart from `stamp0`.
  void Feed(int channels, int rate, int ms, double frequency, uint32_t stamp0 = 0) {
    const int frames = rate / 100;
    for (int i = 0; i < ms / 10; ++i) {
      ASSERT_TRUE(encoder.PushFrame(
          SinePacket(channels, rate, frames, position, frequency, 0.5, stamp0 + i * 10)));
      position += frames;
    }
  }
  std::vector<std::vector<uint8_t>> Payloads() {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : pusher.Frames()) out.emplace_back(f->data, f->data + f->length);
    return out;
  }

  FrameSink pusher;
  KelMediaAudioEncoder encoder{&pusher};
  int64_t position = 0;
};

struct ResampleCase {
  int channels;
  int rate;
  double levelDb;  // output level against the input's
};

class EncoderResample : public EncoderFixture, public ::testing::WithParamInterface<ResampleCase> {};

TEST_P(EncoderResample, EncodesTo44100StereoAacKeepingThePitch) {
  const auto c = GetParam();
  LogCapture cap;
  ASSERT_TRUE(pusher.Start());
  ASSERT_TRUE(encoder.Start());
  Feed(c.channels, c.rate, 1000, 1000.0);
  // 1 s at 44 100 Hz is 43 blocks; the encoder's look-ahead holds one back.
  ASSERT_TRUE(WaitUntil([&] { return pusher.Count() >= 41; }, 10000)) << pusher.Count();
  encoder.Stop();
  EXPECT_EQ(cap.Count("AudioEncoder thread start", 1), 1);
  EXPECT_EQ(cap.Count("AudioEncoder thread end", 1), 1);
  EXPECT_EQ(encoder.Opens(), 1);

  uint32_t lastStamp = 0;
  for (const auto& f : pusher.Frames()) {
    // Format fields and stamp come from the packet that completed the block.
    EXPECT_EQ(f->channels, c.channels);
    EXPECT_EQ(f->sampleRate, c.rate);
    EXPECT_EQ(f->frames, c.rate / 100);
    EXPECT_GE(f->timeStamp, lastStamp);
    EXPECT_EQ(f->timeStamp % 10, 0u);
    lastStamp = f->timeStamp;
    EXPECT_GT(f->length, 0);
    EXPECT_LE(f->length, 1536);
  }
  int errors = -1;
  const auto pcm = DecodeAacFrames(Payloads(), &errors);
  EXPECT_EQ(errors, 0);
  ASSERT_GE(pcm.size(), 40u * 1024 * 2);
  // Both output channels carry the signal (a mono source goes to both).
  for (int ch = 0; ch < 2; ++ch) {
    const auto x = SignalAnalysis::Channel(pcm, 2, ch, 4096);
    EXPECT_NEAR(SignalAnalysis::DominantFrequency(x, 44100), 1000.0, 10.0) << ch;
    EXPECT_NEAR(SignalAnalysis::Db(SignalAnalysis::Rms(x) / (0.5 / std::sqrt(2.0))), c.levelDb,
                1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, EncoderResample,
                         // The resampler spreads a mono source over both
                         // channels at -3 dB each, keeping its power.
                         ::testing::Values(ResampleCase{2, 48000, 0.0}, ResampleCase{2, 44100, 0.0},
                                           ResampleCase{1, 48000, -3.0}),
                         [](const auto& info) {
                           return std::to_string(info.param.channels) + "ch" +
                                  std::to_string(info.param.rate);
                         });

TEST_F(EncoderFixture, RateChangeReopensAndOutputContinues) {
  ASSERT_TRUE(pusher.Start());
  ASSERT_TRUE(encoder.Start());
  Feed(2, 48000, 300, 1000.0, 0);
  ASSERT_TRUE(WaitUntil([&] { return pusher.Count() >= 10; }, 5000));
  position = 0;
  Feed(2, 44100, 500, 1000.0, 1000);
  // Wait for the new rate's frames themselves: how many old ones came first varies.
  ASSERT_TRUE(WaitUntil([&] {
    auto f = pusher.Frames();
    size_t fresh = 0;
    for (const auto& frame : f) fresh += frame->sampleRate == 44100;
    return !f.empty() && f.back()->sampleRate == 44100 && f.size() >= 25 && fresh >= 15;
  }, 5000));
  EXPECT_EQ(encoder.Opens(), 2);
  auto frames = pusher.Frames();
  size_t firstNew = 0;
  while (firstNew < frames.size() && frames[firstNew]->sampleRate != 44100) ++firstNew;
  EXPECT_GE(frames.size() - firstNew, 15u);
  EXPECT_GE(frames[firstNew]->timeStamp, 1000u);
  std::vector<std::vector<uint8_t>> after;
  for (size_t i = firstNew; i < frames.size(); ++i)
    after.emplace_back(frames[i]->data, frames[i]->data + frames[i]->length);
  const auto pcm = DecodeAacFrames(after);
  EXPECT_NEAR(SignalAnalysis::DominantFrequency(SignalAnalysis::Channel(pcm, 2, 0, 2048), 44100),
              1000.0, 10.0);
}

TEST_F(EncoderFixture, PacketThatCannotOpenIsDroppedAndTheNextOneOpens) {
  ASSERT_TRUE(pusher.Start());
  ASSERT_TRUE(encoder.Start());
  ASSERT_TRUE(encoder.PushFrame(SinePacket(2, 0, 100, 0, 1000.0, 0.5, 0)));  // no rate
  Feed(2, 44100, 300, 1000.0, 100);
  ASSERT_TRUE(WaitUntil([&] { return pusher.Count() >= 10; }, 5000));
  EXPECT_EQ(encoder.Opens(), 1);
  EXPECT_GE(pusher.Frames().front()->timeStamp, 100u);
}

TEST_F(EncoderFixture, RunsAgainAfterStop) {
  ASSERT_TRUE(pusher.Start());
  ASSERT_TRUE(encoder.Start());
  encoder.Stop();  // leaves its queue aborted
  ASSERT_TRUE(encoder.Start());
  // Idle again, it waits for packets instead of spinning on the aborted queue.
  auto cpuMs = [&] { return ThreadCpuMs(encoder.GetHandle()); };
  ASSERT_GE(cpuMs(), 0);

  const double before = cpuMs();
  Thread::Sleep(300);
  EXPECT_LT(cpuMs() - before, 100.0);
  Feed(2, 44100, 300, 1000.0);
  ASSERT_TRUE(WaitUntil([&] { return pusher.Count() >= 10; }, 5000));
}

TEST_F(EncoderFixture, DropsFramesWhileThePusherIsNotRunning) {
  ASSERT_TRUE(encoder.Start());
  Feed(2, 44100, 300, 1000.0);
  ASSERT_TRUE(WaitUntil([&] { return encoder.FramesDropped() >= 5; }, 5000));
  EXPECT_EQ(pusher.QueuedFrames(), 0u);
}

// The pusher's loop ends by itself after a failed write, its working flag
// still set and its queue left as it was. The encoder must then drop each
// frame after a short sleep, not wait for room that never comes.
TEST(AudioEncoderWithPusher, DropsOnceThePusherLostItsPeer) {
  LogCapture cap;
  uint16_t port = 0;
  SOCKET listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
  sockaddr address{};
  std::memcpy(&address, &a, sizeof a);
  KelMediaAudioPusher pusher(port, address);
  KelMediaAudioEncoder encoder(&pusher);
  ASSERT_TRUE(pusher.Start());
  SOCKET peer = SocketBuilder::AcceptWithin(listener, 3000);
  ASSERT_NE(peer, INVALID_SOCKET);
  closesocket(peer);  // the receiver hangs up at once
  ASSERT_TRUE(encoder.Start());

  // The recorder's side, one 10 ms packet after another for as long as the
  // encoder takes them.
  std::atomic<int> pushed{0};
  std::thread recorder([&] {
    for (int i = 0; encoder.PushFrame(SinePacket(2, 44100, 441, i * 441, 1000.0, 0.5, i * 10));
         ++i) {
      ++pushed;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return !pusher.Running(); }, 10000));
  EXPECT_TRUE(pusher.Working());
  EXPECT_EQ(cap.Count("AudioPusher thread end", 1), 1);

  // From here on every frame is dropped, and packets keep being taken.
  const int dropped = encoder.FramesDropped();
  const int taken = pushed.load();
  EXPECT_TRUE(WaitUntil([&] { return encoder.FramesDropped() >= dropped + 5; }, 5000))
      << encoder.FramesDropped() << " dropped, " << encoder.FramesEncoded() << " encoded";
  EXPECT_GT(pushed.load(), taken + 5);

  encoder.Stop();  // refuses the recorder's next push
  recorder.join();
  pusher.Stop();
  closesocket(listener);
}

TEST_F(EncoderFixture, StopsPromptlyWhileThePusherQueueIsFullOrNothingArrives) {
  pusher.hold = true;
  ASSERT_TRUE(pusher.Start());
  ASSERT_TRUE(encoder.Start());
  // The recorder's side: blocks once both queues are full; the stop releases it.
  std::thread recorder([&] {
    for (int i = 0; i < 100; ++i) {
      if (!encoder.PushFrame(SinePacket(2, 44100, 441, i * 441, 1000.0, 0.5, i * 10))) break;
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return pusher.QueuedFrames() == 4; }, 5000));
  Thread::Sleep(50);  // the encoder now waits for room
  auto t0 = std::chrono::steady_clock::now();
  encoder.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  recorder.join();

  // Idle in PopFrame: stop wakes it.
  KelMediaAudioEncoder idle(&pusher);
  ASSERT_TRUE(idle.Start());
  Thread::Sleep(20);
  t0 = std::chrono::steady_clock::now();
  idle.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(AacEncoder, OpenConfigureEncodeClose) {
  KelAacEncoder aac;
  uint32_t inputSamples = 0, maxBytes = 0;
  EXPECT_EQ(aac.GetCurrentConfiguration(), nullptr);
  EXPECT_FALSE(aac.Open(44100, 6, &inputSamples, &maxBytes));
  ASSERT_TRUE(aac.Open(44100, 2, &inputSamples, &maxBytes));
  EXPECT_EQ(inputSamples, 2048u);
  EXPECT_EQ(maxBytes, 1536u);

  KelAacEncoder::Configuration* cfg = aac.GetCurrentConfiguration();
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->version, KelAacEncoder::kConfigVersion);
  const auto good = *cfg;
  // What the codec cannot give is refused, not silently changed.
  struct Bad {
    const char* name;
    void (*change)(KelAacEncoder::Configuration&);
  };
  const Bad bad[] = {
      {"version", [](KelAacEncoder::Configuration& c) { c.version = 99; }},
      {"adts", [](KelAacEncoder::Configuration& c) { c.outputFormat = KelAacEncoder::kOutputAdts; }},
      {"main profile", [](KelAacEncoder::Configuration& c) { c.aacObjectType = 1; }},
      {"float input", [](KelAacEncoder::Configuration& c) { c.inputFormat = 2; }},
  };
  for (const auto& b : bad) {
    auto c = good;
    b.change(c);
    EXPECT_FALSE(aac.SetConfiguration(c)) << b.name;
  }
  ASSERT_TRUE(aac.SetConfiguration(good));

  std::vector<int16_t> block(inputSamples, 1000);
  std::vector<uint8_t> out(maxBytes);
  // The first block fills the look-ahead; then one frame per block.
  EXPECT_EQ(aac.Encode(block.data(), inputSamples, out.data(), maxBytes), 0);
  int frames = 0;
  for (int i = 0; i < 5; ++i) frames += aac.Encode(block.data(), inputSamples, out.data(), maxBytes) > 0;
  EXPECT_EQ(frames, 5);
  EXPECT_LT(aac.Encode(block.data(), inputSamples + 2, out.data(), maxBytes), 0);
  EXPECT_LT(aac.Encode(block.data(), inputSamples, out.data(), 1), 0);  // no room for the frame
  aac.Close();
  EXPECT_LT(aac.Encode(block.data(), inputSamples, out.data(), maxBytes), 0);
}

}  // namespace
