// The PulseAudio back end against its own pulseaudio daemon with a null sink:
// a tone played into the sink with paplay, recovered by the loopback
// recorder; volume, mute and default-sink changes; the silent player.
#include <gtest/gtest.h>

#include <pulse/volume.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "audio/AudioTestSinks.h"
#include "audio/KelMediaAudioPlaying.h"
#include "audio/KelMediaAudioRecorder.h"
#include "audio/SignalAnalysis.h"
#include "frame/MediaClock.h"
#include "platform/audio/pulse/PulseAudioSystem.h"
#include "support/PulseServer.h"
#include "support/TestProcess.h"
#include "support/ToneFile.h"

using namespace kelcast;

namespace {

// Each test gets its own daemon, an open PulseAudioSystem and a tone file, all made by the
// fixture. Sound runs from paplay through the daemon's sink to the recorder, which hands packets
// to sink_, where Record and WaitLevel read them back as samples. Packets and server events arrive
// in their own time, so tests first poll until a level or state shows up and only then measure
// newly arrived sound. StartRecorder has to come before any wait on packets.
constexpr int kRate = 44100;  // the null sink's
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 0.5;

class PulseBackEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // No skipping: the test command installs pulseaudio.
    ASSERT_TRUE(pulse_.Start(error)) << error;
    system_ = PulseAudioSystem::Open(nullptr, error);
    ASSERT_TRUE(system_) << error;
    tone_ = pulse_.Folder() + "/tone.wav";
    ASSERT_TRUE(ToneFile::Write(tone_, kToneHz, kAmplitude, 20.0));
  }
  // Runs even when SetUp failed part way, so recorder_ may still be null. The recorder holds a
  // pointer to sink_ and shares system_, so it stops before either goes, and the daemon they talk
  // to stops last.
  void TearDown() override {
    player_.Stop();
    if (recorder_) recorder_->Stop();
    sink_.Stop();
    recorder_.reset();
    system_.reset();
    pulse_.Stop();
  }

  void StartRecorder() {
    recorder_ = std::make_unique<KelMediaAudioRecorder>(&sink_, system_);
    recorder_->SetTimeBase(MediaClock::NowMs());
    // The sink is started first so that it is ready for the recorder's first packet.
    ASSERT_TRUE(sink_.Start());
    ASSERT_TRUE(recorder_->Start());
  }
  // Returns once paplay is launched, not once it is heard; callers wait for a level before they
  // measure.
  void PlayTone() {
    ASSERT_TRUE(player_.Start({"paplay", "--server=" + pulse_.Server(), "-d", "cast", tone_}, {},
                              pulse_.Folder() + "/paplay.log"));
  }
  // The left channel of the packets that arrive from now on, until
  // `seconds` of them are in.
  std::vector<double> Record(double seconds) {
    // Packets already in the sink are skipped, so silence or sound at an earlier volume does not
    // enter the measurement.
    const size_t from = sink_.Count();
    const size_t frames = static_cast<size_t>(seconds * kRate);
    std::vector<double> left;
    WaitUntil([&] {
      // Every poll walks the packets again from `from`; without the clear, samples would be added
      // twice.
      left.clear();
      const auto packets = sink_.Packets();
      for (size_t i = from; i < packets.size(); ++i) {
        const KelMediaFrame& p = *packets[i];
        EXPECT_EQ(p.sampleRate, kRate);
        EXPECT_EQ(p.channels, 2);
        // A frame is four bytes, left then right, each 16 bits with the low byte first. The cast
        // restores the sign: bytes 0x00, 0xC0 make 0xC000, which is -16384, or -0.5.
        for (int f = 0; f < p.frames; ++f)
          left.push_back(static_cast<int16_t>(p.data[4 * f] | (p.data[4 * f + 1] << 8)) / 32768.0);
      }
      return left.size() >= frames;
    }, 10000);
    // Holds whole packets, so it can be longer than asked, and it is shorter if the ten seconds
    // run out.
    return left;
  }
  // Waits until a packet whose peak is above (or, `loud` false, at most) `level` arrives.
  bool WaitLevel(double level, bool loud) {
    return WaitUntil([&] {
      const auto packets = sink_.Packets();
      // Only the newest packet counts, so a loud one from before a volume change cannot decide the
      // result.
      if (packets.empty()) return false;
      const KelMediaFrame& p = *packets.back();
      int peak = 0;
      for (int i = 0; i < p.length / 2; ++i)
        peak = std::max(peak, std::abs(static_cast<int16_t>(p.data[2 * i] | (p.data[2 * i + 1] << 8))));
      // The level is a fraction of full scale over both channels: 0.25 means a peak above 8192.
      // Level 0 with `loud` false is met only when every sample is zero.
      return loud ? peak > level * 32768 : peak <= level * 32768;
    }, 10000);
  }

  PulseServer pulse_;
  std::shared_ptr<PulseAudioSystem> system_;
  std::string tone_;
  PacketSink sink_;
  std::unique_ptr<KelMediaAudioRecorder> recorder_;
  TestProcess player_;
};

TEST_F(PulseBackEnd, DefaultSinkIsTheEndpointWithItsMonitorFormat) {
  EXPECT_EQ(system_->DefaultSinkName(), "cast");
  auto endpoint = system_->GetDefaultAudioEndpoint(eRender, eConsole);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->Id(), L"cast");
  EXPECT_FALSE(system_->GetDefaultAudioEndpoint(eCapture, eConsole));
  auto client = endpoint->ActivateAudioClient();
  ASSERT_TRUE(client);
  KelAudioMixFormat format;
  ASSERT_TRUE(client->GetMixFormat(&format));
  EXPECT_EQ(format.sampleRate, kRate);
  EXPECT_EQ(format.channels, 2);
  EXPECT_TRUE(format.isFloat);
  EXPECT_EQ(format.bitsPerSample, 32);
  int64_t period = 0;
  ASSERT_TRUE(client->GetDevicePeriod(&period));
  EXPECT_EQ(period, 100000);
  ASSERT_TRUE(client->Initialize(true, 0, format));
  uint32_t buffer = 0;
  ASSERT_TRUE(client->GetBufferSize(&buffer));
  EXPECT_GT(buffer, 0u);
  EXPECT_TRUE(client->GetCaptureClient());
  // Once initialised this way, the client on a render endpoint captures what the sink plays and
  // offers no way to write to it.
  EXPECT_FALSE(client->GetRenderClient());
  ASSERT_TRUE(client->Reset());
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(client->Stop());
}

TEST_F(PulseBackEnd, ToneIsRecoveredAtItsFrequencyAndLevel) {
  StartRecorder();
  PlayTone();
  // Half the tone's amplitude: silence cannot reach it, so the measurement starts with the tone
  // already playing.
  ASSERT_TRUE(WaitLevel(0.25, true));
  const std::vector<double> left = Record(1.0);
  ASSERT_GE(left.size(), static_cast<size_t>(kRate));
  EXPECT_NEAR(SignalAnalysis::DominantFrequency(left, kRate), kToneHz, 3.0);
  // A sine's RMS is its amplitude over the square root of two, here about 0.354. A ratio of 1 is 0
  // dB, and half a decibel allows about 6 percent either way.
  EXPECT_NEAR(SignalAnalysis::Db(SignalAnalysis::Rms(left) / (kAmplitude / std::sqrt(2.0))), 0.0, 0.5);
}

TEST_F(PulseBackEnd, VolumeAndMuteOfTheSinkAreApplied) {
  StartRecorder();
  PlayTone();
  ASSERT_TRUE(WaitLevel(0.25, true));
  ASSERT_EQ(pulse_.Pactl({"set-sink-volume", "cast", "50%"}), 0);
  // PulseAudio's volume scale is cubic, so 50% is a linear factor of 0.125, not 0.5.
  const float half = static_cast<float>(pa_sw_volume_to_linear(PA_VOLUME_NORM / 2));
  ASSERT_TRUE(WaitUntil([&] { return std::fabs(recorder_->Volume() - half) < 0.01f; }, 5000))
      << recorder_->Volume();
  // The recorder may know the new volume before quieter packets arrive. The tone's peak should
  // fall to 0.5 * 0.125 = 0.0625; the limit of 0.075 leaves some room yet is far below the
  // unscaled 0.5.
  ASSERT_TRUE(WaitLevel(kAmplitude * half * 1.2, false));
  const std::vector<double> left = Record(0.5);
  // What the speakers play: the tone scaled once by the sink's volume.
  EXPECT_NEAR(SignalAnalysis::Db(SignalAnalysis::Rms(left) / (kAmplitude * half / std::sqrt(2.0))), 0.0, 1.0);
  EXPECT_NEAR(SignalAnalysis::DominantFrequency(left, kRate), kToneHz, 3.0);

  ASSERT_EQ(pulse_.Pactl({"set-sink-mute", "cast", "1"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return recorder_->Muted(); }, 5000));
  ASSERT_TRUE(WaitLevel(0.0, false));
  const std::vector<double> muted = Record(0.3);
  // Compared exactly, since mute must give zeros and not merely a very quiet tone.
  EXPECT_EQ(SignalAnalysis::Rms(muted), 0.0);
  ASSERT_EQ(pulse_.Pactl({"set-sink-mute", "cast", "0"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return !recorder_->Muted(); }, 5000));
}

TEST_F(PulseBackEnd, ADefaultSinkSwitchRestartsCaptureOnTheNewSink) {
  StartRecorder();
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() > 5; }, 5000));
  // Read before the switch, so that the restart it causes is seen as a higher count.
  const int cycles = recorder_->CaptureCycles();
  // The rate differs from the first sink's 44100, so a packet's sampleRate tells which sink it
  // came from.
  ASSERT_EQ(pulse_.Pactl({"load-module", "module-null-sink", "sink_name=other", "rate=48000", "channels=2"}), 0);
  ASSERT_EQ(pulse_.Pactl({"set-default-sink", "other"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return recorder_->CaptureCycles() > cycles; }, 5000));
  EXPECT_EQ(system_->DefaultSinkName(), "other");
  // The new cycle records the new sink at its own rate.
  ASSERT_TRUE(WaitUntil([&] {
    const auto packets = sink_.Packets();
    return !packets.empty() && packets.back()->sampleRate == 48000;
  }, 5000));
}

TEST_F(PulseBackEnd, SilentPlayerRendersIntoTheSink) {
  KelMediaAudioPlaying player(system_);
  ASSERT_TRUE(player.Start());
  // As many frames as the sink plays in one second.
  ASSERT_TRUE(WaitUntil([&] { return player.SilentFramesWritten() >= kRate; }, 5000));
  // The server holds its stream while it plays.
  const std::string list = pulse_.Folder() + "/inputs.txt";
  EXPECT_EQ(TestProcess::Run({"pactl", "--server=" + pulse_.Server(), "list", "short", "sink-inputs"}, 10000, list), 0);
  std::ifstream in(list);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The sample format pactl lists for a stream. No paplay runs in this test, so the entry can only
  // be the player's, which must not be stopped before the listing.
  EXPECT_NE(text.find("float32le"), std::string::npos) << text;
  player.Stop();
}

TEST_F(PulseBackEnd, AServerThatGoesAwayEndsTheCycleWithoutAHang) {
  StartRecorder();
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() > 5; }, 5000));
  pulse_.Stop();
  const int cycles = recorder_->CaptureCycles();
  // At least three further cycles must begin, so the recorder has to keep retrying after its first
  // failure.
  ASSERT_TRUE(WaitUntil([&] { return recorder_->CaptureCycles() > cycles + 2; }, 5000));
  EXPECT_FALSE(system_->GetDefaultAudioEndpoint(eRender, eConsole));
  const auto start = std::chrono::steady_clock::now();
  recorder_->Stop();
  // Stop has to return promptly even amid those retries. TearDown stops the recorder and the
  // daemon again, so both must accept a second Stop.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
