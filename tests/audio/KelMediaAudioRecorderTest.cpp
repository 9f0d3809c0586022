/*
 * Tests the loopback recorder on a simulated audio system, from the conversion of one buffer up to
 * the running capture thread, and the silence player it owns. In the threaded tests the simulated
 * device produces a sine, the recorder turns each period into a 16-bit packet, and a PacketSink in
 * the encoder's place keeps it. The tests then change the device, the default endpoint or the sink
 * while capture runs and look at the packets and counters that follow. The sink has to be started
 * before packets can be collected, since the recorder drops them while its next stage is not
 * running.
 */
#include "audio/KelMediaAudioRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "AudioTestSinks.h"
#include "frame/MediaClock.h"
#include "platform/audio/sim/SimAudioSystem.h"
#include "support/LogCapture.h"
#include "support/ThreadCpuTime.h"

using namespace kelcast;

namespace {

// Puts the sample together from two little-endian bytes: 0x00 then 0x40 gives 0x4000, which is
// 16384.
int16_t SampleAt(const KelMediaFrame& p, int index) {
  return static_cast<int16_t>(p.data[2 * index] | (p.data[2 * index + 1] << 8));
}

struct PacketCase {
  const char* name;
  int deviceChannels;
  std::vector<float> in;  // interleaved, deviceChannels per frame
  float volume;
  bool muted;
  int outChannels;
  std::vector<int16_t> out;
};

// Samples are scaled by 32768 times the volume: 0.125 gives 4096, and 0.5 at volume 0.5 gives
// 8192. Full scale 1.0 gives 32768, one more than 16 bits can hold, hence the clamp case.
TEST(AudioRecorderPacket, ConvertsOnePass) {
  const std::vector<PacketCase> cases = {
      {"stereo", 2, {0.5f, -0.25f, 0.0f, 0.125f}, 1.0f, false, 2, {16384, -8192, 0, 4096}},
      {"six channels keep the first two", 6,
       {0.5f, -0.5f, 0.9f, 0.9f, 0.9f, 0.9f, 0.25f, -0.25f, 0.9f, 0.9f, 0.9f, 0.9f}, 1.0f, false, 2,
       {16384, -16384, 8192, -8192}},
      {"mono", 1, {0.5f, -0.5f, 0.25f}, 1.0f, false, 1, {16384, -16384, 8192}},
      {"muted gives zeros", 2, {0.5f, -0.5f, 1.0f, -1.0f}, 1.0f, true, 2, {0, 0, 0, 0}},
      {"volume 0.5 halves", 2, {0.5f, -0.5f, 1.0f, -1.0f}, 0.5f, false, 2,
       {8192, -8192, 16384, -16384}},
      // +1.0 and above would wrap to -32768 in 16 bits: clamped instead.
      {"clamp", 2, {1.0f, -1.0f, 1.5f, -1.5f}, 1.0f, false, 2, {32767, -32768, 32767, -32768}},
      {"nan is silence", 1, {std::nanf("")}, 1.0f, false, 1, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input is interleaved, so 12 floats from a six-channel device are 2 frames.
    const uint32_t frames = static_cast<uint32_t>(c.in.size() / c.deviceChannels);
    auto p = KelMediaAudioRecorder::MakePacket(c.in.data(), frames, c.deviceChannels, 48000,
                                               c.volume, c.muted, 1234);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->channels, c.outChannels);
    EXPECT_EQ(p->frames, static_cast<int>(frames));
    EXPECT_EQ(p->sampleRate, 48000);
    EXPECT_EQ(p->timeStamp, 1234u);
    EXPECT_TRUE(p->ownsBuffer);
    EXPECT_EQ(p->headroom, 512);
    // The samples start 512 bytes into the allocation, leaving that space in front of them free
    // within the same buffer.
    EXPECT_EQ(p->data, p->buffer + 512);
    ASSERT_EQ(p->length, static_cast<int>(c.out.size() * 2));
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(SampleAt(*p, static_cast<int>(i)), c.out[i]) << i;
  }
}

TEST(AudioRecorderPacket, TenMillisecondsOfStereoIs1920Bytes) {
  std::vector<float> in(480 * 2, 0.1f);
  auto p = KelMediaAudioRecorder::MakePacket(in.data(), 480, 2, 48000, 1.0f, false, 0);
  ASSERT_TRUE(p);
  // 480 frames of 2 channels at 2 bytes each. The 512 bytes of headroom are not part of length or
  // bufferSize.
  EXPECT_EQ(p->length, 1920);
  EXPECT_EQ(p->bufferSize, 1920);
}

// The recorder implements two COM interfaces, so the pointer handed out depends on the interface
// asked for, while all of them share one reference count. The object must be on the heap because
// its last Release deletes it.
TEST(AudioRecorderCom, QueryInterfaceAndReferenceCount) {
  auto sim = std::make_shared<SimAudioSystem>();
  auto* rec = new KelMediaAudioRecorder(nullptr, sim);
  // Starts non-null so that the null after the failed query below is known to come from the call.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(rec->QueryInterface(IID_IMMNotificationClient, &out), S_OK);
  EXPECT_EQ(out, static_cast<IMMNotificationClient*>(rec));
  EXPECT_EQ(rec->QueryInterface(IID_IAudioEndpointVolumeCallback, &out), S_OK);
  EXPECT_EQ(out, static_cast<IAudioEndpointVolumeCallback*>(rec));
  // IUnknown is reachable through both bases; the answer is fixed to the volume callback one, so
  // repeated queries give the same pointer.
  EXPECT_EQ(rec->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IAudioEndpointVolumeCallback*>(rec));
  const GUID other{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(rec->QueryInterface(other, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // 1 + the three successful queries; each Release gives one back, the last deletes.
  EXPECT_EQ(rec->Release(), 3u);
  // Releasing through the other base lowers the same count.
  EXPECT_EQ(static_cast<IMMNotificationClient*>(rec)->Release(), 2u);
  EXPECT_EQ(rec->Release(), 1u);
  EXPECT_EQ(rec->Release(), 0u);  // deleted; ASan would see a leak otherwise
}

TEST(AudioRecorderCom, NotificationsSetVolumeMuteAndDeviceChange) {
  auto sim = std::make_shared<SimAudioSystem>();
  // Lives on the stack, so nothing here may release the initial reference.
  KelMediaAudioRecorder rec(nullptr, sim);
  AUDIO_VOLUME_NOTIFICATION_DATA data;
  data.fMasterVolume = 0.25f;
  data.bMuted = 1;
  // Calls the notification directly, without a running capture thread or a device behind it.
  EXPECT_EQ(rec.OnNotify(&data), S_OK);
  EXPECT_FLOAT_EQ(rec.Volume(), 0.25f);
  EXPECT_TRUE(rec.Muted());
  EXPECT_EQ(rec.OnDefaultDeviceChanged(eCapture, eConsole, L"mic"), S_OK);
  EXPECT_EQ(rec.OnDeviceAdded(L"x"), S_OK);
  EXPECT_EQ(rec.OnDeviceRemoved(L"x"), S_OK);
  EXPECT_EQ(rec.OnDeviceStateChanged(L"x", 1), S_OK);
  EXPECT_EQ(rec.OnPropertyValueChanged(L"x", PROPERTYKEY{}), S_OK);
}

// One 48 kHz stereo device playing a 1 kHz sine at half level, recorded into a PacketSink. The
// sink is declared before the recorder that keeps a pointer to it, so it also outlives it.
class RecorderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_shared<SimAudioSystem>();
    SimAudioDevice::Config cfg;
    cfg.channels = 2;
    cfg.sampleRate = 48000;
    speakers = sim->AddDevice(cfg);
    speakers->SetSignal(SimAudioSignal::Sine(1000, 0.5));
    rec = std::make_unique<KelMediaAudioRecorder>(&sink, sim);
    // A time base 5 s in the past makes correct stamps start at 5000 or above; a stamp counted
    // from the start of capture would be near 0.
    rec->SetTimeBase(MediaClock::NowMs() - 5000);
  }
  void TearDown() override {
    // The producer stops before the consumer, so no packet is pushed into a sink that is being
    // stopped.
    rec->Stop();
    sink.Stop();
    // Every registration was given back.
    EXPECT_EQ(sim->RegisteredClients(), 0);
    EXPECT_EQ(speakers->RegisteredVolumeCallbacks(), 0);
    EXPECT_EQ(sim->ThreadCharacteristicsHeld(), 0);
    rec.reset();
  }
  bool WaitPackets(size_t n) {
    return WaitUntil([&] { return sink.Count() >= n; }, 5000);
  }
  // Largest absolute sample of the packet over all channels. The length is in bytes, two per
  // sample.
  static int Peak(const KelMediaFrame& p) {
    int peak = 0;
    for (int i = 0; i < p.length / 2; ++i) peak = std::max(peak, std::abs(SampleAt(p, i)));
    return peak;
  }

  std::shared_ptr<SimAudioSystem> sim;
  std::shared_ptr<SimAudioDevice> speakers;
  PacketSink sink;
  std::unique_ptr<KelMediaAudioRecorder> rec;
};

TEST_F(RecorderFixture, CapturesPeriodPacketsStampedFromTheTimeBase) {
  LogCapture cap;
  ASSERT_TRUE(sink.Start());
  ASSERT_TRUE(rec->Start());
  ASSERT_TRUE(WaitPackets(20));
  // Stopping first joins capture to its end, so the thread-end line is logged before it is
  // counted.
  rec->Stop();
  EXPECT_EQ(cap.Count("AudioRecorder thread start", 1), 1);
  EXPECT_EQ(cap.Count("AudioRecorder thread end", 1), 1);
  EXPECT_EQ(sim->ThreadCharacteristicsSet("Capture"), 1);

  auto packets = sink.Packets();
  uint32_t last = 0;
  for (const auto& p : packets) {
    EXPECT_EQ(p->channels, 2);
    EXPECT_EQ(p->sampleRate, 48000);
    EXPECT_EQ(p->frames, 480);  // one 10 ms period
    EXPECT_EQ(p->length, 1920);
    EXPECT_GE(p->timeStamp, 5000u);
    EXPECT_GE(p->timeStamp, last);
    last = p->timeStamp;
    // 0.5 of full scale is 16384. A 10 ms packet holds ten whole periods of the 1 kHz sine, so
    // each one reaches the peak.
    EXPECT_NEAR(Peak(*p), 16384, 200);  // the 0.5 sine
  }
  // Real time: 20 packets of 10 ms cannot come faster than about 190 ms.
  EXPECT_GE(packets.back()->timeStamp - packets.front()->timeStamp, 180u);
}

TEST_F(RecorderFixture, FollowsVolumeAndMuteWhilePacketsKeepFlowing) {
  ASSERT_TRUE(sink.Start());
  ASSERT_TRUE(rec->Start());
  ASSERT_TRUE(WaitPackets(3));
  speakers->SetVolume(0.5f);
  // With 5 packets so far, mark is 6: the test waits for 9 and reads index 7, which skips the two
  // packets that could still carry the old volume.
  size_t mark = sink.Count() + 1;  // a packet in flight may predate the change
  ASSERT_TRUE(WaitPackets(mark + 3));
  // Half volume on the half-level sine gives 0.5 * 0.5 * 32768 = 8192.
  EXPECT_NEAR(Peak(*sink.Packets()[mark + 1]), 8192, 200);

  speakers->SetMute(true);
  mark = sink.Count() + 1;
  ASSERT_TRUE(WaitPackets(mark + 3));
  auto packets = sink.Packets();
  for (size_t i = mark + 1; i < packets.size(); ++i) EXPECT_EQ(Peak(*packets[i]), 0) << i;

  speakers->SetMute(false);
  mark = sink.Count() + 1;
  ASSERT_TRUE(WaitPackets(mark + 3));
  // Unmuting brings back the volume of 0.5 set before the mute, not full volume.
  EXPECT_NEAR(Peak(*sink.Packets()[mark + 1]), 8192, 200);
}

// Volume and mute are set before the recorder starts and do not change afterwards, so it has to
// read them from the device when it opens it.
TEST_F(RecorderFixture, PicksUpTheDeviceStateAtStart) {
  speakers->SetVolume(0.25f);
  speakers->SetMute(true);
  ASSERT_TRUE(sink.Start());
  ASSERT_TRUE(rec->Start());
  ASSERT_TRUE(WaitPackets(2));
  EXPECT_TRUE(rec->Muted());
  EXPECT_FLOAT_EQ(rec->Volume(), 0.25f);
  EXPECT_EQ(Peak(*sink.Packets()[1]), 0);
}

TEST_F(RecorderFixture, DefaultDeviceSwitchRestartsCaptureOnTheNewDevice) {
  SimAudioDevice::Config cfg;
  cfg.id = L"sim-headset";
  cfg.channels = 1;
  cfg.sampleRate = 44100;
  auto headset = sim->AddDevice(cfg);
  headset->SetSignal(SimAudioSignal::Sine(500, 0.25));
  ASSERT_TRUE(sink.Start());
  ASSERT_TRUE(rec->Start());
  ASSERT_TRUE(WaitPackets(3));
  EXPECT_EQ(rec->CaptureCycles(), 1);

  ASSERT_TRUE(sim->SetDefaultDevice(L"sim-headset"));
  // Waits for capture on the headset itself; packets counted before that may still come from the
  // speakers.
  ASSERT_TRUE(WaitUntil([&] { return headset->LoopbackStarts() == 1; }, 2000));
  const size_t mark = sink.Count();
  ASSERT_TRUE(WaitPackets(mark + 3));
  auto p = sink.Packets().back();
  EXPECT_EQ(p->channels, 1);
  EXPECT_EQ(p->sampleRate, 44100);
  // 10 ms at 44 100 Hz is 441 frames, and one 16-bit channel makes that 882 bytes. Format changes
  // reach the encoder through these packet fields.
  EXPECT_EQ(p->frames, 441);
  EXPECT_EQ(p->length, 882);
  EXPECT_NEAR(Peak(*p), 8192, 200);
  // One switch, one new cycle on the new device.
  EXPECT_EQ(rec->CaptureCycles(), 2);
  // The volume callback has to move with the capture, or the old device would go on setting the
  // volume for the new one.
  EXPECT_EQ(speakers->RegisteredVolumeCallbacks(), 0);
  EXPECT_EQ(headset->RegisteredVolumeCallbacks(), 1);
  rec->Stop();
  EXPECT_EQ(headset->RegisteredVolumeCallbacks(), 0);
}

// A cycle is counted even if the device fails to open, so reaching 2 shows that the recorder tried
// again without being restarted.
TEST_F(RecorderFixture, FailingDeviceIsRetriedUntilItRecovers) {
  speakers->SetFailing(true);
  ASSERT_TRUE(sink.Start());
  ASSERT_TRUE(rec->Start());
  ASSERT_TRUE(WaitUntil([&] { return rec->CaptureCycles() >= 2; }, 3000));
  EXPECT_EQ(sink.Count(), 0u);
  speakers->SetFailing(false);
  ASSERT_TRUE(WaitPackets(3));
  // A device that fails mid-stream ends the cycle; capture resumes after it returns.
  const int cycles = rec->CaptureCycles();
  speakers->SetFailing(true);
  ASSERT_TRUE(WaitUntil([&] { return rec->CaptureCycles() > cycles; }, 3000));
  speakers->SetFailing(false);
  // Taken after the device is back, so the three further packets prove that capture resumed.
  const size_t mark = sink.Count();
  ASSERT_TRUE(WaitPackets(mark + 3));
}

// The sink is never started here, so each packet must be dropped and none may be left in its
// queue.
TEST_F(RecorderFixture, DropsPacketsWhileTheEncoderIsNotRunning) {
  ASSERT_TRUE(rec->Start());
  ASSERT_TRUE(WaitUntil([&] { return rec->PacketsDropped() >= 3; }, 3000));
  EXPECT_EQ(rec->PacketsPushed(), 0);
  EXPECT_EQ(sink.QueuedFrames(), 0u);
}

// An encoder whose loop returned by itself, its working flag still set.
class EndedEncoder : public KelMediaAudioEncoder {
 public:
  EndedEncoder() : KelMediaAudioEncoder(nullptr) {}
  // Stops in this destructor, while a virtual call to WorkingFunc still reaches the override
  // above.
  ~EndedEncoder() override { Stop(); }
  void WorkingFunc() override {}
};

TEST_F(RecorderFixture, DropsPacketsOnceTheEncoderLoopHasEnded) {
  // Declared before the recorder, so it outlives the recorder that points to it.
  EndedEncoder ended;
  KelMediaAudioRecorder recorder(&ended, sim);
  ASSERT_TRUE(ended.Start());
  ASSERT_TRUE(WaitUntil([&] { return !ended.Running(); }, 3000));
  // The case under test: Working() still says true although the thread is gone, so the recorder
  // has to go by Running() as well.
  ASSERT_TRUE(ended.Working());
  ASSERT_TRUE(recorder.Start());
  // Nothing goes into a queue nobody takes from: no wait for room there.
  ASSERT_TRUE(WaitUntil([&] { return recorder.PacketsDropped() >= 3; }, 3000));
  EXPECT_EQ(recorder.PacketsPushed(), 0);
  EXPECT_EQ(ended.QueuedFrames(), 0u);
  recorder.Stop();
}

TEST_F(RecorderFixture, StopsPromptlyWhileTheEncoderQueueIsFull) {
  // Set before the sink starts, so it pops nothing and the queue fills to its limit of 4 after
  // about 40 ms of capture.
  sink.hold = true;
  ASSERT_TRUE(sink.Start());
  ASSERT_TRUE(rec->Start());
  ASSERT_TRUE(WaitUntil([&] { return sink.QueuedFrames() == 4; }, 3000));
  Thread::Sleep(50);  // the recorder now waits for room
  const auto t0 = std::chrono::steady_clock::now();
  rec->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_FALSE(rec->Running());
}

// Half of a 1 ms period rounds to 0 ms; the recorder must still sleep
// between polls instead of spinning on the device.
TEST(AudioRecorderShortPeriod, PollsWithoutSpinning) {
  auto sim = std::make_shared<SimAudioSystem>();
  SimAudioDevice::Config cfg;
  cfg.periodHns = 10000;  // 1 ms
  sim->AddDevice(cfg)->SetSignal(SimAudioSignal::Sine(1000, 0.5));
  PacketSink sink;
  KelMediaAudioRecorder rec(&sink, sim);
  ASSERT_TRUE(sink.Start());
  ASSERT_TRUE(rec.Start());
  // Lets capture settle first, so the cost of opening the device stays out of the measurement.
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 20; }, 5000));

  auto cpuMs = [&] { return ThreadCpuMs(rec.GetHandle()); };
  ASSERT_GE(cpuMs(), 0);

  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = cpuMs();
  Thread::Sleep(500);
  // Read before Stop, while the thread whose time is measured still exists.
  const double cpu = cpuMs() - cpu0;
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  rec.Stop();
  sink.Stop();
  // A spinning thread would use close to the full wall time; over 500 ms the limit is about 125
  // ms.
  EXPECT_LT(cpu, wall * 0.25) << cpu << " ms of CPU in " << wall << " ms";
  // Four bytes a frame are two 16-bit channels, whatever number of frames a packet holds.
  for (const auto& p : sink.Packets()) EXPECT_EQ(p->length, p->frames * 4);
}

// The player is started on its own through the recorder that owns it; the recorder's capture
// thread stays idle. With a 1 s buffer already filled, Stop must not wait for it to play out.
TEST(AudioPlaying, WritesSilenceUntilStopped) {
  LogCapture cap;
  auto sim = std::make_shared<SimAudioSystem>();
  sim->AddDevice(SimAudioDevice::Config{});
  KelMediaAudioRecorder rec(nullptr, sim);
  ASSERT_TRUE(rec.Player().Start());
  // The first fill is the whole 1 s buffer.
  ASSERT_TRUE(WaitUntil([&] { return rec.Player().SilentFramesWritten() >= 48000; }, 3000));
  const auto t0 = std::chrono::steady_clock::now();
  rec.Player().Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(sim->ThreadCharacteristicsSet("Playback"), 1);
  EXPECT_EQ(sim->ThreadCharacteristicsHeld(), 0);
  EXPECT_EQ(cap.Count("AudioPlaying thread start", 1), 1);
  EXPECT_EQ(cap.Count("AudioPlaying thread end", 1), 1);
}

}  // namespace
