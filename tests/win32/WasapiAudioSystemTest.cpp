// The WASAPI back end under Wine, against the PulseAudio server of the run
// (tests/win32/pulse-server.sh: a null sink "cast", which Wine names "Null
// Output"): a tone the test renders through WASAPI, recovered by the loopback
// recorder; default-device changes; volume and mute; the silent player; the
// thread characteristics.
//
// Wine refuses loopback capture (AUDCLNT_E_WRONG_ENDPOINT_TYPE), so the
// capture here goes through the monitor endpoint fall-back; Wine raises no
// volume notifications and cannot set the endpoint volume. The tests that
// meet those limits say so in their names.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "audio/AudioTestSinks.h"
#include "audio/KelMediaAudioPlaying.h"
#include "audio/KelMediaAudioRecorder.h"
#include "audio/SignalAnalysis.h"
#include "frame/MediaClock.h"
#include "platform/audio/wasapi/WasapiAudioClient.h"
#include "platform/audio/wasapi/WasapiAudioEndpoint.h"
#include "platform/audio/wasapi/WasapiAudioSystem.h"
#include "support/LogCapture.h"

using namespace kelcast;

namespace {

constexpr int kRate = 44100;  // the null sink's
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 0.5;
constexpr double kPi = 3.14159265358979323846;
// Where Wine keeps the user's choice of output device (winecfg writes it).
constexpr wchar_t kWineDriverKey[] = L"Software\\Wine\\Drivers\\winepulse.drv";

// The tests share one sound server and one Wine prefix: one at a time.
class SoundLock {
 public:
  SoundLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\kelcast-wasapi-tests")) {
    if (mutex_) held_ = WaitForSingleObject(mutex_, 60000) != WAIT_TIMEOUT;
  }
  ~SoundLock() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_) CloseHandle(mutex_);
  }
  bool Held() const { return held_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

// Plays a sine through a WASAPI render stream on the default output until stopped.
class TonePlayer {
 public:
  explicit TonePlayer(std::shared_ptr<IKelAudioSystem> system) : system_(std::move(system)) {}
  ~TonePlayer() { Stop(); }
  bool Start() {
    auto endpoint = system_->GetDefaultAudioEndpoint(eRender, eConsole);
    if (!endpoint) return false;
    client_ = endpoint->ActivateAudioClient();
    if (!client_ || !client_->GetMixFormat(&format_) ||
        !client_->Initialize(false, kHnsPerSecond / 5, format_) ||
        !client_->GetBufferSize(&bufferFrames_) || !client_->GetRenderClient() ||
        !client_->Start()) {
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (client_) (void)client_->Stop();
    client_.reset();
  }

 private:
  void Run() {
    IKelAudioRenderClient* render = client_->GetRenderClient();
    while (!stop_) {
      uint32_t queued = 0;
      if (!render->GetCurrentPadding(&queued)) return;
      const uint32_t room = queued < bufferFrames_ ? bufferFrames_ - queued : 0;
      float* data = nullptr;
      if (room > 0 && render->GetBuffer(room, &data)) {
        for (uint32_t i = 0; i < room; ++i, ++phase_) {
          const float v = static_cast<float>(kAmplitude * std::sin(2 * kPi * kToneHz * phase_ / format_.sampleRate));
          for (int c = 0; c < format_.channels; ++c) data[i * format_.channels + c] = v;
        }
        if (!render->ReleaseBuffer(room, 0)) return;
      }
      Sleep(10);
    }
  }

  std::shared_ptr<IKelAudioSystem> system_;
  std::unique_ptr<IKelAudioClient> client_;
  KelAudioMixFormat format_;
  uint32_t bufferFrames_ = 0;
  uint64_t phase_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A volume callback that counts what reaches it and its references.
class CountingVolumeCallback : public IAudioEndpointVolumeCallback {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA*) override {
    ++notified;
    return S_OK;
  }
  std::atomic<ULONG> refs{1};
  std::atomic<int> notified{0};
};

// Runs `command` with the Linux host's shell, which Wine starts for a Unix
// path: its exit code, or -1 when it did not finish within `timeoutMs`. Wine
// gives no handle to a Unix process, so the shell leaves its exit code in a
// file of its own.
int RunOnHost(const std::string& command, int timeoutMs = 10000) {
  static std::atomic<int> counter{0};
  const std::string name = "kel-wasapi-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(++counter);
  const std::string unixPath = "/tmp/" + name;
  const std::string windowsPath = "Z:\\tmp\\" + name;
  std::string line = "/bin/sh -c \"" + command + "; echo $? > " + unixPath + ".tmp && mv " +
                     unixPath + ".tmp " + unixPath + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  if (process.hProcess) CloseHandle(process.hProcess);
  if (process.hThread) CloseHandle(process.hThread);
  int code = -1;
  WaitUntil([&] {
    FILE* file = std::fopen(windowsPath.c_str(), "r");
    if (!file) return false;
    if (std::fscanf(file, "%d", &code) != 1) code = -1;
    std::fclose(file);
    return true;
  }, timeoutMs);
  DeleteFileA(windowsPath.c_str());
  return code;
}

// pactl against the run's server.
int Pactl(const std::string& arguments) {
  const char* server = std::getenv("PULSE_SERVER");
  return RunOnHost(std::string("pactl --server=") + (server ? server : "") + " " + arguments);
}

class WasapiBackEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lock_.Held());
    ASSERT_TRUE(std::getenv("PULSE_SERVER")) << "no PulseAudio server (tests/win32/pulse-server.sh)";
    ClearWineDefault();
    std::string error;
    system_ = WasapiAudioSystem::Open(error);
    ASSERT_TRUE(system_) << error;
  }
  void TearDown() override {
    tone_.reset();
    if (recorder_) recorder_->Stop();
    sink_.Stop();
    recorder_.reset();
    system_.reset();
    ClearWineDefault();
    if (soundChanged_) {
      EXPECT_EQ(Pactl("set-sink-volume cast 100%"), 0);
      EXPECT_EQ(Pactl("set-sink-mute cast 0"), 0);
    }
  }

  static void ClearWineDefault() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kWineDriverKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, L"DefaultOutput");
    RegCloseKey(key);
  }
  // A user's choice of output device as Wine takes it.
  static bool SetWineDefault(const std::wstring& id) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kWineDriverKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const LONG rc = RegSetValueExW(key, L"DefaultOutput", 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(id.c_str()),
                                   static_cast<DWORD>((id.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  }
  // The id of the active render endpoint named `name`, "" when there is none.
  static std::wstring RenderEndpointId(const std::wstring& name) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDeviceCollection> devices;
    UINT count = 0;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator.GetAddressOf()))) ||
        FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &devices)) ||
        FAILED(devices->GetCount(&count))) {
      return L"";
    }
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IMMDevice> device;
      LPWSTR id = nullptr;
      if (FAILED(devices->Item(i, &device)) || WasapiAudioEndpoint::FriendlyName(device.Get()) != name ||
          FAILED(device->GetId(&id))) {
        continue;
      }
      std::wstring text(id);
      CoTaskMemFree(id);
      return text;
    }
    return L"";
  }

  void StartRecorder() {
    recorder_ = std::make_unique<KelMediaAudioRecorder>(&sink_, system_);
    recorder_->SetTimeBase(MediaClock::NowMs());
    ASSERT_TRUE(sink_.Start());
    ASSERT_TRUE(recorder_->Start());
  }
  void PlayTone() {
    tone_ = std::make_unique<TonePlayer>(system_);
    ASSERT_TRUE(tone_->Start());
  }
  // The left channel of the packets that arrive from now on, until `seconds` of them are in.
  std::vector<double> Record(double seconds) {
    const size_t from = sink_.Count();
    const size_t frames = static_cast<size_t>(seconds * kRate);
    std::vector<double> left;
    WaitUntil([&] {
      left.clear();
      const auto packets = sink_.Packets();
      for (size_t i = from; i < packets.size(); ++i) {
        const KelMediaFrame& p = *packets[i];
        EXPECT_EQ(p.sampleRate, kRate);
        EXPECT_EQ(p.channels, 2);
        for (int f = 0; f < p.frames; ++f)
          left.push_back(static_cast<int16_t>(p.data[4 * f] | (p.data[4 * f + 1] << 8)) / 32768.0);
      }
      return left.size() >= frames;
    }, 10000);
    return left;
  }
  // Waits until a packet whose peak is above (or, `loud` false, at most) `level` arrives.
  bool WaitLevel(double level, bool loud = true) {
    return WaitUntil([&] {
      const auto packets = sink_.Packets();
      if (packets.empty()) return false;
      const KelMediaFrame& p = *packets.back();
      int peak = 0;
      for (int i = 0; i < p.length / 2; ++i)
        peak = std::max(peak, std::abs(static_cast<int16_t>(p.data[2 * i] | (p.data[2 * i + 1] << 8))));
      return loud ? peak > level * 32768 : peak <= level * 32768;
    }, 10000);
  }

  SoundLock lock_;
  WasapiComScope com_;
  std::shared_ptr<WasapiAudioSystem> system_;
  PacketSink sink_;
  std::unique_ptr<KelMediaAudioRecorder> recorder_;
  std::unique_ptr<TonePlayer> tone_;
  bool soundChanged_ = false;  // the sink's volume or mute was changed
};

TEST_F(WasapiBackEnd, DefaultOutputGivesItsFloatMixFormatAndPeriod) {
  auto endpoint = system_->GetDefaultAudioEndpoint(eRender, eConsole);
  ASSERT_TRUE(endpoint);
  EXPECT_FALSE(endpoint->Id().empty());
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
  EXPECT_GT(period, 0);
  // A second Initialize of one stream and a format that is not float are refused.
  KelAudioMixFormat pcm = format;
  pcm.isFloat = false;
  EXPECT_FALSE(client->Initialize(false, kHnsPerSecond, pcm));
  ASSERT_TRUE(client->Initialize(false, kHnsPerSecond, format));
  EXPECT_FALSE(client->Initialize(false, kHnsPerSecond, format));
  EXPECT_TRUE(client->GetRenderClient());
  EXPECT_FALSE(client->GetCaptureClient());
}

TEST_F(WasapiBackEnd, UnderWineLoopbackIsRefusedSoTheMonitorEndpointIsCapturedAndLogged) {
  LogCapture log;
  auto endpoint = system_->GetDefaultAudioEndpoint(eRender, eConsole);
  ASSERT_TRUE(endpoint);
  auto client = endpoint->ActivateAudioClient();
  ASSERT_TRUE(client);
  KelAudioMixFormat format;
  ASSERT_TRUE(client->GetMixFormat(&format));
  ASSERT_TRUE(client->Initialize(true, 0, format));
  EXPECT_TRUE(client->GetCaptureClient());
  EXPECT_FALSE(client->GetRenderClient());
  auto* wasapi = dynamic_cast<WasapiAudioClient*>(client.get());
  ASSERT_TRUE(wasapi);
  // Wine's loopback answers AUDCLNT_E_WRONG_ENDPOINT_TYPE; Windows would take
  // the loopback itself, which cannot be checked here.
  EXPECT_EQ(wasapi->MonitorName(), L"Monitor of Null Output");
  EXPECT_EQ(log.Count("(AUDCLNT_E_WRONG_ENDPOINT_TYPE): capturing from its monitor Monitor of Null Output", 2), 1);
  uint32_t buffer = 0;
  ASSERT_TRUE(client->GetBufferSize(&buffer));
  EXPECT_GT(buffer, 0u);
  ASSERT_TRUE(client->Reset());
  ASSERT_TRUE(client->Start());
  ASSERT_TRUE(client->Stop());
}

TEST_F(WasapiBackEnd, ToneRenderedThroughWasapiIsRecoveredAtItsFrequencyAndLevelThroughTheMonitor) {
  LogCapture log;
  StartRecorder();
  PlayTone();
  ASSERT_TRUE(WaitLevel(0.25));
  const std::vector<double> left = Record(1.0);
  ASSERT_GE(left.size(), static_cast<size_t>(kRate));
  EXPECT_NEAR(SignalAnalysis::DominantFrequency(left, kRate), kToneHz, 3.0);
  EXPECT_NEAR(SignalAnalysis::Db(SignalAnalysis::Rms(left) / (kAmplitude / std::sqrt(2.0))), 0.0, 0.5);
  EXPECT_GE(log.Count("capturing from its monitor Monitor of Null Output", 2), 1);
  EXPECT_EQ(recorder_->CaptureCycles(), 1);
}

TEST_F(WasapiBackEnd, AnOutputDeviceChosenInWineRestartsCaptureOnIt) {
  const std::wstring nullOutput = RenderEndpointId(L"Null Output");
  ASSERT_FALSE(nullOutput.empty());
  auto before = system_->GetDefaultAudioEndpoint(eRender, eConsole);
  ASSERT_TRUE(before);
  ASSERT_NE(before->Id(), nullOutput);  // Wine's default is its "PulseAudio" device
  StartRecorder();
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() > 5; }, 5000));
  const int cycles = recorder_->CaptureCycles();
  // Wine's notification thread reads the user's choice once it starts; the
  // change must come after that.
  Sleep(500);
  ASSERT_TRUE(SetWineDefault(nullOutput));
  ASSERT_TRUE(WaitUntil([&] { return recorder_->CaptureCycles() > cycles; }, 5000));
  auto after = system_->GetDefaultAudioEndpoint(eRender, eConsole);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Id(), nullOutput);
  // The new cycle captures: packets keep arriving.
  const size_t count = sink_.Count();
  EXPECT_TRUE(WaitUntil([&] { return sink_.Count() > count + 5; }, 5000));
}

TEST_F(WasapiBackEnd, VolumeAndMuteAreReadAndCallbacksRegisteredButWineRaisesNoVolumeNotifications) {
  auto endpoint = system_->GetDefaultAudioEndpoint(eRender, eConsole);
  ASSERT_TRUE(endpoint);
  BOOL muted = 5;
  float volume = -1;
  ASSERT_TRUE(endpoint->GetMute(&muted));
  ASSERT_TRUE(endpoint->GetMasterVolumeLevelScalar(&volume));
  EXPECT_EQ(muted, 0);
  EXPECT_FLOAT_EQ(volume, 1.0f);
  CountingVolumeCallback cb;
  ASSERT_TRUE(endpoint->RegisterControlChangeNotify(&cb));
  EXPECT_FALSE(endpoint->RegisterControlChangeNotify(&cb));
  EXPECT_EQ(cb.refs.load(), 2u);
  EXPECT_TRUE(endpoint->UnregisterControlChangeNotify(&cb));
  EXPECT_FALSE(endpoint->UnregisterControlChangeNotify(&cb));
  EXPECT_EQ(cb.refs.load(), 1u);
  // The recorder starts from what the endpoint reads.
  StartRecorder();
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() > 3; }, 5000));
  EXPECT_FLOAT_EQ(recorder_->Volume(), 1.0f);
  EXPECT_FALSE(recorder_->Muted());
}

TEST_F(WasapiBackEnd, OutputVolumeAndMuteReachTheCaptureThroughTheMonitorButWineKeepsTheEndpointAtFullVolume) {
  StartRecorder();
  PlayTone();
  ASSERT_TRUE(WaitLevel(0.25));
  soundChanged_ = true;
  ASSERT_EQ(Pactl("set-sink-volume cast 50%"), 0);
  // PulseAudio's 50 % is a cubic scale: an amplitude factor of 0.125.
  const double half = 0.125;
  ASSERT_TRUE(WaitLevel(kAmplitude * half * 1.2, false));
  const std::vector<double> left = Record(0.5);
  // What the speakers play: the tone scaled once, by the output's volume.
  EXPECT_NEAR(SignalAnalysis::Db(SignalAnalysis::Rms(left) / (kAmplitude * half / std::sqrt(2.0))), 0.0, 1.0);
  EXPECT_NEAR(SignalAnalysis::DominantFrequency(left, kRate), kToneHz, 3.0);
  // Wine's endpoint volume neither follows the server nor notifies: the
  // recorder's own scaling by a notified volume cannot be checked here.
  EXPECT_FLOAT_EQ(recorder_->Volume(), 1.0f);

  ASSERT_EQ(Pactl("set-sink-mute cast 1"), 0);
  ASSERT_TRUE(WaitLevel(0.0, false));
  EXPECT_EQ(SignalAnalysis::Rms(Record(0.3)), 0.0);
  EXPECT_FALSE(recorder_->Muted());
}

TEST_F(WasapiBackEnd, SilentPlayerRendersThroughWasapi) {
  KelMediaAudioPlaying player(system_);
  ASSERT_TRUE(player.Start());
  ASSERT_TRUE(WaitUntil([&] { return player.SilentFramesWritten() >= kRate; }, 5000));
  player.Stop();
  EXPECT_EQ(player.Cycles(), 1);
}

TEST_F(WasapiBackEnd, CaptureThreadCharacteristicsAreGrantedAndReverted) {
  const uintptr_t task = system_->SetMmThreadCharacteristics("Capture");
  EXPECT_NE(task, 0u);
  system_->RevertMmThreadCharacteristics(task);
  // Unknown classes are refused, and reverting what was refused is harmless.
  const uintptr_t none = system_->SetMmThreadCharacteristics("No Such Class");
  system_->RevertMmThreadCharacteristics(none);
}

}  // namespace

namespace {

// Run twice: by ctest, and by itself in a Wine process of its own whose sound
// driver finds no server (Wine's sound driver reads PULSE_SERVER from the Unix
// environment the process starts with, so a new wine is started on the host).
TEST(WasapiOpen, WithoutASoundServerIsAClearError) {
  if (std::getenv("KEL_WASAPI_NO_SERVER")) {
    std::string error;
    EXPECT_FALSE(WasapiAudioSystem::Open(error));
    EXPECT_NE(error.find("no default output device"), std::string::npos) << error;
    return;
  }
  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  // Z: is Wine's drive for the host's root.
  std::string path(self);
  ASSERT_EQ(path.compare(0, 3, "Z:\\"), 0) << path;
  path = path.substr(2);
  for (char& c : path) c = c == '\\' ? '/' : c;
  EXPECT_EQ(RunOnHost("KEL_WASAPI_NO_SERVER=1 PULSE_SERVER=unix:/nonexistent/kelcast/native wine " +
                      path + " --gtest_filter=WasapiOpen.WithoutASoundServerIsAClearError >/dev/null 2>&1",
                      60000),
            0);
}

}  // namespace
