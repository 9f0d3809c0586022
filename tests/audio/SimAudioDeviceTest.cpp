/*
 * Drives simulated sound devices through the same client interfaces a recorder would use, with no
 * real sound card. The capture tests activate a loopback client, initialize it with the device's
 * own mix format and start it, then take packets by asking for the next size, getting the buffer
 * and releasing it. The device object stays in the test's hands, so its signal and failure state
 * can be changed around a running client. The last test covers the system above the devices: which
 * one is the default, and who hears when that changes.
 */
#include "platform/audio/sim/SimAudioDevice.h"

#include <gtest/gtest.h>

#include "frame/Thread.h"
#include "platform/audio/sim/SimAudioSystem.h"

using namespace kelcast;

namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns one. The device must not be failing here, since the activated client is
// dereferenced unchecked.
std::unique_ptr<IKelAudioClient> StartedLoopback(SimAudioDevice& device) {
  auto client = device.ActivateAudioClient();
  KelAudioMixFormat format;
  EXPECT_TRUE(client->GetMixFormat(&format));
  EXPECT_TRUE(client->Initialize(true, 0, format));
  EXPECT_TRUE(client->Start());
  return client;
}

TEST(SimAudioDevice, BufferSignalPlaysOnceInDeviceOrder) {
  SimAudioDevice::Config cfg;
  cfg.channels = 6;
  cfg.sampleRate = 44100;
  // Deep enough that a loaded machine holding this thread up loses nothing:
  // positions and contents are checked exactly.
  cfg.minBufferHns = 20000000;
  auto device = std::make_shared<SimAudioDevice>(cfg);
  // 441 frames of six interleaved channels are 10 ms at 44100 Hz, exactly one packet. Each sample
  // holds its channel number divided by ten, so a shifted or swapped channel shows up as a wrong
  // value.
  std::vector<float> samples(441 * 6);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 6) / 10;
  device->SetSignal(SimAudioSignal::Buffer(samples));
  auto client = StartedLoopback(*device);
  IKelAudioCaptureClient* capture = client->GetCaptureClient();
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(client->GetRenderClient(), nullptr);

  for (int packet = 0; packet < 2; ++packet) {
    uint32_t next = 0;
    // Polls up to 200 times, 2 ms apart. If no packet comes, next stays 0 and the size check below
    // ends the test.
    for (int i = 0; i < 200 && next == 0; ++i) {
      ASSERT_TRUE(capture->GetNextPacketSize(&next));
      if (next == 0) Thread::Sleep(2);
    }
    ASSERT_EQ(next, 441u);  // one 10 ms period
    const float* data = nullptr;
    uint32_t frames = 0, flags = 0;
    uint64_t position = 0;
    ASSERT_TRUE(capture->GetBuffer(&data, &frames, &flags, &position));
    // Positions count frames, not samples: 0 for the first packet, 441 for the second.
    EXPECT_EQ(position, packet * 441u);
    // The buffer first, then silence.
    EXPECT_FLOAT_EQ(data[3], packet == 0 ? 0.3f : 0.0f);
    // Index 440 * 6 + 5 = 2645 is the packet's very last sample, channel 5 of frame 440, hence
    // 0.5.
    EXPECT_FLOAT_EQ(data[440 * 6 + 5], packet == 0 ? 0.5f : 0.0f);
    ASSERT_TRUE(capture->ReleaseBuffer(frames));
  }
  EXPECT_EQ(device->FramesDelivered(), 882);
}

TEST(SimAudioDevice, StalledReaderLosesAudioAndSeesADiscontinuity) {
  auto device = std::make_shared<SimAudioDevice>(SimAudioDevice::Config{});
  auto client = StartedLoopback(*device);
  IKelAudioCaptureClient* capture = client->GetCaptureClient();
  Thread::Sleep(100);  // far more than the ~22 ms buffer
  const float* data = nullptr;
  uint32_t frames = 0, flags = 0;
  uint64_t position = 0;
  ASSERT_TRUE(capture->GetBuffer(&data, &frames, &flags, &position));
  EXPECT_TRUE(flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
  // The frames lost during the stall still count, so the first packet read does not start at 0.
  EXPECT_GT(position, 0u);
  ASSERT_TRUE(capture->ReleaseBuffer(frames));
}

TEST(SimAudioDevice, SharedModeTakesOnlyTheMixFormatAndAFailingDeviceFailsEverything) {
  auto device = std::make_shared<SimAudioDevice>(SimAudioDevice::Config{});
  auto client = device->ActivateAudioClient();
  KelAudioMixFormat format;
  ASSERT_TRUE(client->GetMixFormat(&format));
  KelAudioMixFormat other = format;
  other.sampleRate = 44100;
  EXPECT_FALSE(client->Initialize(true, 0, other));
  // The same client is used again: a refused format must not keep it from being initialized
  // properly afterwards.
  ASSERT_TRUE(client->Initialize(true, 0, format));
  ASSERT_TRUE(client->Start());
  // Set only after the client runs, so the checks cover a stream already open as well as new
  // activations.
  device->SetFailing(true);
  uint32_t next = 0;
  EXPECT_FALSE(client->GetCaptureClient()->GetNextPacketSize(&next));
  EXPECT_EQ(device->ActivateAudioClient(), nullptr);
  BOOL muted;
  EXPECT_FALSE(device->GetMute(&muted));
}

TEST(SimAudioSystem, DefaultSwitchNotifiesEveryRoleOfRender) {
  struct Client : IMMNotificationClient {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The object lives on the stack, so Release only counts and never deletes. refs starts at 1
    // for the test's own hold.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole, LPCWSTR id) override {
      if (flow == eRender && std::wstring(id) == L"b") ++changes;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
    ULONG refs = 1;
    int changes = 0;
  } client;
  SimAudioSystem sim;
  SimAudioDevice::Config a, b;
  a.id = L"a";
  b.id = L"b";
  sim.AddDevice(a);
  sim.AddDevice(b);
  EXPECT_EQ(sim.GetDefaultAudioEndpoint(eRender, eConsole)->Id(), L"a");
  EXPECT_EQ(sim.GetDefaultAudioEndpoint(eCapture, eConsole), nullptr);
  ASSERT_TRUE(sim.RegisterEndpointNotificationCallback(&client));
  // Registration holds one reference, 1 + 1 = 2, and unregistering gives it back.
  EXPECT_EQ(client.refs, 2u);
  EXPECT_FALSE(sim.SetDefaultDevice(L"nope"));
  ASSERT_TRUE(sim.SetDefaultDevice(L"b"));
  // One call for each of the roles eConsole, eMultimedia and eCommunications.
  EXPECT_EQ(client.changes, 3);
  EXPECT_EQ(sim.GetDefaultAudioEndpoint(eRender, eMultimedia)->Id(), L"b");
  EXPECT_TRUE(sim.UnregisterEndpointNotificationCallback(&client));
  EXPECT_EQ(client.refs, 1u);
}

}  // namespace
