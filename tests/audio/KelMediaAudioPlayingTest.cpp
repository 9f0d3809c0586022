/*
 * Runs the silence player against a made-up render device and checks which formats it refuses and
 * how often it polls. The fakes hand each other out in order: system, endpoint, audio client,
 * render client. All of them lead back to one FakeRender, which supplies the settings and counts
 * the calls. The player's thread raises those counters while the test thread reads them, so they
 * are atomic.
 */
#include "audio/KelMediaAudioPlaying.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "AudioTestSinks.h"
#include "support/LogCapture.h"

using namespace kelcast;

namespace {

// A render device whose mix format and buffer size are whatever the test
// says, including what no real engine reports, so the player's guards show.
struct FakeRender {
  KelAudioMixFormat format;
  uint32_t bufferFrames = 0;
  std::atomic<int> paddingReads{0};
  std::atomic<int> starts{0};
};

class FakeRenderClient : public IKelAudioClient, public IKelAudioRenderClient {
 public:
  // Eight floats a frame leave room for up to eight channels, and the extra eight keep the vector
  // non-empty for a zero-frame buffer. 480 frames give 3848 floats.
  explicit FakeRenderClient(FakeRender& d) : d_(d), samples_(d.bufferFrames * 8 + 8) {}
  // The comma operator stores the value and then yields true, as in the other getters here. 100000
  // units of 100 ns are a 10 ms period.
  bool GetDevicePeriod(int64_t* p) override { return *p = 100000, true; }
  bool GetMixFormat(KelAudioMixFormat* f) override { return *f = d_.format, true; }
  bool Initialize(bool, int64_t, const KelAudioMixFormat&) override { return true; }
  bool GetBufferSize(uint32_t* frames) override { return *frames = d_.bufferFrames, true; }
  bool Reset() override { return true; }
  bool Start() override { return ++d_.starts, true; }
  bool Stop() override { return true; }
  IKelAudioCaptureClient* GetCaptureClient() override { return nullptr; }
  // One object plays both roles, so this pointer is good only while the audio client lives.
  IKelAudioRenderClient* GetRenderClient() override { return this; }
  bool GetCurrentPadding(uint32_t* frames) override {
    ++d_.paddingReads;
    *frames = 0;  // always drained: every pass has the whole buffer to fill
    return true;
  }
  bool GetBuffer(uint32_t frames, float** data) override {
    // A request for more than the whole buffer fails and leaves the caller's pointer untouched.
    if (frames > d_.bufferFrames) return false;
    *data = samples_.data();
    return true;
  }
  bool ReleaseBuffer(uint32_t, uint32_t) override { return true; }

 private:
  // Held by reference, so the FakeRender must outlive the player and its thread.
  FakeRender& d_;
  std::vector<float> samples_;
};

class FakeEndpoint : public IKelAudioEndpoint {
 public:
  explicit FakeEndpoint(FakeRender& d) : d_(d) {}
  std::wstring Id() const override { return L"fake"; }
  bool GetMute(BOOL* m) override { return *m = 0, true; }
  bool GetMasterVolumeLevelScalar(float* v) override { return *v = 1.0f, true; }
  bool RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return true; }
  bool UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return true; }
  std::unique_ptr<IKelAudioClient> ActivateAudioClient() override {
    return std::make_unique<FakeRenderClient>(d_);
  }

 private:
  FakeRender& d_;
};

class FakeSystem : public IKelAudioSystem {
 public:
  explicit FakeSystem(FakeRender& d) : endpoint_(std::make_shared<FakeEndpoint>(d)) {}
  std::shared_ptr<IKelAudioEndpoint> GetDefaultAudioEndpoint(EDataFlow, ERole) override {
    return endpoint_;
  }
  bool RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return true; }
  bool UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return true; }
  uintptr_t SetMmThreadCharacteristics(const char*) override { return 1; }
  void RevertMmThreadCharacteristics(uintptr_t) override {}

 private:
  std::shared_ptr<FakeEndpoint> endpoint_;
};

TEST(AudioPlayingGuards, OddDevicesNeitherCrashNorSpin) {
  struct Case {
    const char* name;
    int sampleRate;
    int channels;
    uint32_t bufferFrames;
    bool plays;
  };
  const Case cases[] = {
      {"no rate", 0, 2, 480, false},
      {"no channels", 48000, 0, 480, false},
      {"1 ms buffer", 48000, 2, 48, true},  // half of it rounds to 0 ms
  };
  for (const auto& c : cases) {
    LogCapture cap;
    // Fresh for each case so the counters start at 0, and declared before the player, which is
    // therefore destroyed first.
    FakeRender device;
    device.format.sampleRate = c.sampleRate;
    device.format.channels = c.channels;
    device.bufferFrames = c.bufferFrames;
    KelMediaAudioPlaying player(std::make_shared<FakeSystem>(device));
    ASSERT_TRUE(player.Start()) << c.name;
    Thread::Sleep(300);
    player.Stop();
    if (c.plays) {
      EXPECT_EQ(device.starts.load(), 1) << c.name;
      // More frames than one buffer holds means the player came back for another fill, here more
      // than 48.
      EXPECT_GT(player.SilentFramesWritten(), static_cast<int64_t>(c.bufferFrames)) << c.name;
      // Polled about once per ms, not millions of times.
      EXPECT_LT(device.paddingReads.load(), 3000) << c.name;
    } else {
      // An unusable format must not get as far as Start; the player logs it and tries again within
      // the 300 ms.
      EXPECT_EQ(device.starts.load(), 0) << c.name;
      EXPECT_GE(cap.Count("unsupported render mix format", 2), 1) << c.name;
      EXPECT_GE(cap.Count("Thread retry", 1), 1) << c.name;
    }
  }
}

}  // namespace
