// The BYOD client against the receiver emulator's BYOD device and the two
// driver stand-ins, all over real TCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "byod/ByodClient.h"
#include "byod/KelAudioFormatRecord.h"
#include "host/KelHostSession.h"
#include "receiving/KelMediaVideoReversePusher.h"
#include "receiving/KelVideoStreamRenderer.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkByod.h"
#include "support/LogCapture.h"
#include "support/PatternReader.h"
#include "tests/audio/SignalAnalysis.h"
#include "tests/byod/ByodTestSupport.h"
#include "tools/receiver/ByodDevice.h"
#include "tools/receiver/ReceiverEmulator.h"

using namespace kelcast;

namespace {

using Message = std::shared_ptr<SDK_Message::MessageHeader>;

class ByodClientTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator.Listen());
    ASSERT_TRUE(device.Attach(emulator));
    ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
    ASSERT_TRUE(emulator.WaitForConnection(5000));
    byod = std::make_unique<ByodClient>(&client, &session);
    // The handler uses byod without a null check, so byod has to exist before the handler is
    // registered and may be reset only once the session is disconnected.
    session.RegisterGroupHandler(MessageGroup::kByod, [this](const Message& m) { byod->TryParse(m); });
    // Type 1 is the camera; any other type lands in microphone, which fits a device that lists one
    // of each.
    for (const auto& d : device.Devices()) (d.type == 1 ? camera : microphone) = d;
  }
  void TearDown() override {
    session.Disconnect();  // no TryParse after this
    byod.reset();
    device.Shutdown();
    emulator.Shutdown();
  }
  // The start requests and control responses the device received, in order.
  std::vector<std::shared_ptr<SDK_Byod::StartRequestMessage>> StartRequests() const {
    // The list is rebuilt from everything received since the test began, so indexes count from the
    // first start request and earlier entries never move.
    std::vector<std::shared_ptr<SDK_Byod::StartRequestMessage>> out;
    for (const auto& m : emulator.Received())
      if (auto r = std::dynamic_pointer_cast<SDK_Byod::StartRequestMessage>(m)) out.push_back(r);
    return out;
  }
  std::vector<std::shared_ptr<SDK_Byod::ControlResponseMessage>> ControlResponses() const {
    std::vector<std::shared_ptr<SDK_Byod::ControlResponseMessage>> out;
    for (const auto& m : emulator.Received())
      if (auto r = std::dynamic_pointer_cast<SDK_Byod::ControlResponseMessage>(m)) out.push_back(r);
    return out;
  }
  bool WaitForControlResponses(size_t count, int timeoutMs = 5000) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // True as soon as at least count responses are there, so a surplus does not fail here; tests
    // that need the exact number compare Codes as a whole.
    while (ControlResponses().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // "code/kind/value" of each control response.
  std::vector<std::string> Codes() const {
    // The tests below show kind 1 for the camera and kind 2 for the microphone, so "1/2/0" is code
    // 1 for the microphone.
    std::vector<std::string> out;
    for (const auto& r : ControlResponses())
      out.push_back(std::to_string(r->code) + "/" + std::to_string(r->extra.kind) + "/" +
                    std::to_string(r->extra.value));
    return out;
  }
  // Starts a side and waits for it to run and for the host to hear the verification.
  void StartSide(bool isVideo) {
    const std::string started = std::string("OnByodStreamState(") + (isVideo ? "1" : "0") + ",1)";
    // The counts are taken before the start, so events left from an earlier start cannot satisfy
    // the waits. A failed ASSERT in here ends only this helper, and the calling test goes on.
    const int before = client.Count(started);
    const int verified = client.Count("OnByodVerification");
    byod->ByodStart(isVideo, false, isVideo ? camera : microphone);
    ASSERT_TRUE(client.WaitForEvent(started, before + 1));
    ASSERT_TRUE(client.WaitForEvent("OnByodVerification", verified + 1));
  }

  // Members are destroyed in reverse order, so the drivers outlast the client, the session and the
  // emulator that use them.
  byod_test::Drivers drivers;
  ReceiverEmulator emulator;
  ByodDevice device;
  KelHostSession session;
  RecordingHostClient client{ReadPatternPicture};
  std::unique_ptr<ByodClient> byod;
  SDK_Byod::ByodDeviceInfo camera;
  SDK_Byod::ByodDeviceInfo microphone;
};

TEST_F(ByodClientTest, ListsTheDevicesCamerasAndMicrophones) {
  byod->GetByodDeviceList();
  auto request = std::dynamic_pointer_cast<SDK_Byod::DeviceRequestMessage>(emulator.WaitFor(18, 1, 5000));
  ASSERT_TRUE(request);
  // The types are bits: 1 | 2 = 3 asks for cameras and microphones in one request.
  EXPECT_EQ(request->deviceTypes, 3);
  ASSERT_TRUE(client.WaitForEvent("OnByodDeviceList(2)"));
  const auto devices = client.Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].type, 1);
  EXPECT_EQ(devices[1].type, 2);
  EXPECT_EQ(devices[0].deviceId, camera.deviceId);
}

// The whole camera path: request, verification (100, 100, -1), code 1,
// previews of the device's bars, and pictures of the driver's size.
TEST_F(ByodClientTest, CameraReachesTheHostPreviewAndTheCameraDriver) {
  StartSide(true);
  const auto requests = StartRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->sessionId.size(), 32u);
  EXPECT_EQ(requests[0]->videoDeviceId, camera.deviceId);
  // Only the side being started names its device; the other identifier stays empty.
  EXPECT_EQ(requests[0]->audioDeviceId, "");
  ASSERT_TRUE(client.WaitForEvent("OnByodVerification(100,100,-1)"));
  ASSERT_TRUE(WaitForControlResponses(1));
  EXPECT_EQ(Codes(), std::vector<std::string>{"1/1/0"});
  // The response must carry the identifier of the start request, which ties it to that session.
  EXPECT_EQ(ControlResponses()[0]->sessionId, requests[0]->sessionId);
  EXPECT_FALSE(byod->MicrophoneRunning());
  EXPECT_EQ(drivers.audio.Connections(), 0);

  ASSERT_TRUE(client.WaitForPreviews(10));
  // The number read from each picture's bars has to rise strictly: the stream may skip pictures on
  // the way, but must not repeat or reorder them. A negative number means that the bars could not
  // be read.
  int previous = -1;
  for (const auto& p : client.Previews()) {
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 240);
    ASSERT_GE(p.number, 0);
    EXPECT_GT(p.number, previous);
    EXPECT_LT(p.difference, 6.0);
    previous = p.number;
  }

  ASSERT_TRUE(drivers.camera.WaitForHandshake(5000));
  // The handshake carries the process id of the client, which here runs inside the test process.
  EXPECT_EQ(drivers.camera.ProcessId(), static_cast<uint32_t>(::getpid()));
  // The first request sets the size; later ones get pictures of it.
  ASSERT_TRUE(drivers.camera.RequestPicture(640, 360, 3000, 1).answered);
  // An answer alone does not prove that a camera picture has arrived, so the loop asks up to 20
  // times, 50 ms apart, until the bars can be read. The area holds three bytes per pixel: 640 *
  // 360 * 3 = 691200.
  int read = -1;
  for (int i = 0; i < 20 && read < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(drivers.camera.RequestPicture(640, 360, 3000, 2 + i).answered);
    read = VirtualCameraDriver::ReadPattern(drivers.camera.ReadArea(0, 640 * 360 * 3), 640, 360);
  }
  EXPECT_GE(read, 0) << "the driver's pictures do not show the device's bars";
}

TEST_F(ByodClientTest, MicrophoneToneReachesTheAudioDriverAt48kHz) {
  StartSide(false);
  ASSERT_TRUE(client.WaitForEvent("OnByodVerification(100,-1,100)"));
  ASSERT_TRUE(WaitForControlResponses(1));
  EXPECT_EQ(Codes(), std::vector<std::string>{"1/2/0"});
  EXPECT_EQ(StartRequests()[0]->audioDeviceId, microphone.deviceId);
  // A second of sound behind the record.
  ASSERT_TRUE(drivers.audio.WaitForBytes(24 + 48000 * 4, 10000));
  const auto bytes = drivers.audio.Bytes();
  const uint8_t record[24] = {0x44, 0xAC, 0, 0, 0x6D, 0x63, 0x70, 0x6C, 1, 0, 0, 0,
                              0x10, 0,    0, 0, 0x02, 0,    0,    0,    0, 0x4B, 0, 0};
  ASSERT_EQ(0, std::memcmp(bytes.data(), record, 24));
  // The record travels in the same 4800-byte blocks as the sound, so the first block holds its 24
  // bytes and 4776 bytes of samples, and the total stays a multiple of 4800.
  for (const auto& a : drivers.audio.Arrivals()) EXPECT_EQ(a.total % 4800, 0u);
  // Two bytes per sample, two channels: the 192000 bytes waited for behind the record are 48000
  // frames, one second. Copying them into int16_t also avoids reading samples through a byte
  // pointer.
  std::vector<int16_t> pcm((bytes.size() - 24) / 2);
  std::memcpy(pcm.data(), bytes.data() + 24, pcm.size() * 2);
  for (int channel = 0; channel < 2; ++channel) {
    const auto x = SignalAnalysis::Channel(pcm, 2, channel, 4800);
    // This pins the sample rate: samples made at 44100 Hz and read at 48000 would put a 1000 Hz
    // tone near 1088 Hz, far outside the tolerance of 5. The level check after it rules out near
    // silence.
    EXPECT_NEAR(SignalAnalysis::DominantFrequency(x, 48000), 1000.0, 5.0);
    EXPECT_GT(SignalAnalysis::Rms(x), 0.1);
  }
  EXPECT_FALSE(byod->CameraRunning());
}

// Both sides of one session at once, each reaching its own driver.
TEST_F(ByodClientTest, CameraAndMicrophoneTogetherReachBothDrivers) {
  StartSide(true);
  StartSide(false);
  ASSERT_TRUE(client.WaitForPreviews(5));
  ASSERT_TRUE(drivers.camera.WaitForHandshake(5000));
  ASSERT_TRUE(drivers.camera.RequestPicture(320, 240, 3000, 1).answered);
  // As in the camera test, the bars may take a few requests to appear, so up to 20 pictures are
  // tried.
  int read = -1;
  for (int i = 0; i < 20 && read < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(drivers.camera.RequestPicture(320, 240, 3000, 2 + i).answered);
    read = VirtualCameraDriver::ReadPattern(drivers.camera.ReadArea(0, 320 * 240 * 3), 320, 240);
  }
  EXPECT_GE(read, 0);
  ASSERT_TRUE(drivers.audio.WaitForBytes(24 + 24000 * 4, 10000));
  const auto bytes = drivers.audio.Bytes();
  KelAudioFormatRecord::Values format;
  // Here the record is read with the parser instead of being compared byte by byte; it has to be
  // accepted although the buffer goes on with sound behind it.
  ASSERT_TRUE(KelAudioFormatRecord::Parse(bytes.data(), static_cast<int>(bytes.size()), &format));
  std::vector<int16_t> pcm((bytes.size() - 24) / 2);
  std::memcpy(pcm.data(), bytes.data() + 24, pcm.size() * 2);
  EXPECT_NEAR(SignalAnalysis::DominantFrequency(SignalAnalysis::Channel(pcm, 2, 0, 4800), 48000), 1000.0, 5.0);
  // Starting the microphone brings a response for the microphone only; the running camera does not
  // get a second one.
  EXPECT_EQ(Codes(), (std::vector<std::string>{"1/1/0", "1/2/0"}));
}

// Exactly one side running keeps the identifier for the other; a start
// while both run renews it.
TEST_F(ByodClientTest, SessionIdentifierKeptForTheSecondSideAndRenewedAfter) {
  StartSide(true);
  StartSide(false);
  EXPECT_TRUE(byod->CameraRunning());
  EXPECT_TRUE(byod->MicrophoneRunning());
  auto requests = StartRequests();
  ASSERT_EQ(requests.size(), 2u);
  // When the second request is made only the camera runs, so the microphone joins its session
  // under the same identifier.
  EXPECT_EQ(requests[1]->sessionId, requests[0]->sessionId);
  // Both run: the next start renews it; the camera is re-pointed, not rebuilt.
  byod->ByodStart(true, false, camera);
  // The count of 2 matters: the first such event came from StartSide, and waiting for one would
  // return before the new start has taken effect.
  ASSERT_TRUE(client.WaitForEvent("OnByodStreamState(1,1)", 2));
  requests = StartRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2]->sessionId, requests[0]->sessionId);
  EXPECT_EQ(requests[2]->sessionId.size(), 32u);
  ASSERT_TRUE(device.WaitForCameraConnections(1, 5000));
  EXPECT_EQ(device.CameraConnections(), 1);  // re-pointed, not reconnected
}

// A second verification for the running camera sends code 3, not code 1
// again; a switch sends its request with the same identifier.
TEST_F(ByodClientTest, SecondVerificationForTheRunningCameraSendsCodeThree) {
  // Created before the first start, so the line logged at the second verification is caught.
  LogCapture log;
  StartSide(true);
  ASSERT_TRUE(WaitForControlResponses(1));
  const std::string id = byod->SessionId();
  SDK_Byod::ByodDeviceInfo other = camera;
  // The changed field makes this a different device description with the same identifier, so the
  // switch has something new to send.
  other.directFrames = 0;
  byod->ByodStart(true, true, other);
  ASSERT_TRUE(client.WaitForEvent("OnByodStreamState(1,1)", 2));
  ASSERT_TRUE(WaitForControlResponses(2));
  // Code 1 reports a side that has just come up, code 3 a verification that finds the camera
  // already running. Comparing the whole list also proves that code 1 is not sent twice.
  EXPECT_EQ(Codes(), (std::vector<std::string>{"1/1/0", "3/1/0"}));
  EXPECT_EQ(byod->SessionId(), id);
  EXPECT_EQ(StartRequests().back()->sessionId, id);
  EXPECT_TRUE(log.Contains("the socket is running"));
  ASSERT_TRUE(device.WaitForCameraConnections(1, 5000));
  EXPECT_EQ(device.CameraConnections(), 1);  // re-pointed, not reconnected
}

TEST_F(ByodClientTest, RefusalsReleaseTheSideTheyName) {
  StartSide(true);
  StartSide(false);
  // Refused with audio status 103: only the microphone goes.
  device.SetVerification(101, -1, 103);
  // The three values set on the device are the result, the camera status and the microphone
  // status, and they answer the next start. With result 101, a status from 101 to 105 releases its
  // side, and -1 leaves that side alone.
  byod->ByodStart(false, false, microphone);
  ASSERT_TRUE(client.WaitForEvent("OnByodVerification(101,-1,103)"));
  // Both states are read right after the event, without polling. The client therefore has to
  // release the side before it tells the host about the verification; the other order would make
  // this check a race.
  EXPECT_TRUE(byod->CameraRunning());
  EXPECT_FALSE(byod->MicrophoneRunning());
  EXPECT_TRUE(device.WaitForMicrophoneOpen(false, 5000));
  EXPECT_TRUE(drivers.audio.WaitForClosed(5000));
  // A code outside 101..105 releases nothing.
  device.SetVerification(101, 106, -1);
  byod->ByodStart(true, false, camera);
  ASSERT_TRUE(client.WaitForEvent("OnByodVerification(101,106,-1)"));
  // The refused start was for the camera itself, yet the camera goes on, because 106 lies outside
  // the range that releases a side.
  EXPECT_TRUE(byod->CameraRunning());
  // Any other result releases both.
  device.SetVerification(102, 100, 100);
  byod->ByodStart(true, false, camera);
  ASSERT_TRUE(client.WaitForEvent("OnByodVerification(102,100,100)"));
  // With result 102 the two statuses of 100 do not protect the sides. The microphone was already
  // gone, so the camera is the one to check.
  EXPECT_FALSE(byod->CameraRunning());
  EXPECT_TRUE(device.WaitForCameraOpen(false, 5000));
}

TEST_F(ByodClientTest, StopsAndTheirCodes) {
  // Nothing runs: the host hears 0, the stop code still goes out.
  byod->ByodStop(false, 7);
  ASSERT_TRUE(client.WaitForEvent("OnByodStreamState(0,0)"));
  ASSERT_TRUE(WaitForControlResponses(1));
  // The code given to ByodStop goes to the device unchanged, with kind 2 for the microphone, even
  // though nothing was running.
  EXPECT_EQ(Codes().back(), "7/2/0");
  StartSide(true);
  // Waiting for the camera to open first makes the later wait for it to close a real change and
  // not the state before the start.
  ASSERT_TRUE(device.WaitForCameraOpen(true, 5000));
  byod->ByodStop(true, 9);
  // The host hears 0 from a stop only when the side was not running, as in the first half of this
  // test; stopping a running side sends the device its code and leaves the host without an event.
  EXPECT_EQ(client.Count("OnByodStreamState(1,0)"), 0);  // it was running
  // Three in all: 7/2/0 from the first stop, 1/1/0 from the camera's start and 9/1/0 from this
  // stop.
  ASSERT_TRUE(WaitForControlResponses(3));
  EXPECT_EQ(Codes().back(), "9/1/0");
  EXPECT_FALSE(byod->CameraRunning());
  EXPECT_EQ(byod->Renderer(), nullptr);
  EXPECT_TRUE(device.WaitForCameraOpen(false, 5000));
}

TEST_F(ByodClientTest, TheDevicesEndRequestReleasesBothSides) {
  StartSide(true);
  StartSide(false);
  ASSERT_TRUE(device.SendEndRequest(5));
  ASSERT_TRUE(client.WaitForEvent("OnByodEndRequest(5)"));
  // The host may hear of the end request before the sides are released, so this polls for up to
  // 200 * 10 ms = 2 s instead of checking at once.
  for (int i = 0; i < 200 && (byod->CameraRunning() || byod->MicrophoneRunning()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(byod->CameraRunning());
  EXPECT_FALSE(byod->MicrophoneRunning());
  EXPECT_TRUE(device.WaitForCameraOpen(false, 5000));
  EXPECT_TRUE(device.WaitForMicrophoneOpen(false, 5000));
  EXPECT_TRUE(drivers.audio.WaitForClosed(5000));
}

TEST_F(ByodClientTest, DisconnectTellsTheHostAndReleases) {
  StartSide(true);
  StartSide(false);
  byod->ByodDisConnect();
  // The events are read as soon as the call returns, so ByodDisConnect has to report both sides
  // before it returns, the camera first and the microphone last.
  const auto events = client.Events();
  // Guards the index below: size() is unsigned, and size() - 2 would wrap round on a shorter list.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "OnByodStreamState(1,0)");
  EXPECT_EQ(events.back(), "OnByodStreamState(0,0)");
  EXPECT_FALSE(byod->CameraRunning());
  EXPECT_FALSE(byod->MicrophoneRunning());
  EXPECT_TRUE(device.WaitForCameraOpen(false, 5000));
}

// In BYOD mode a camera stream the device closes does not end the receiver.
TEST_F(ByodClientTest, TheCameraReceiverOutlivesAClosedStream) {
  // The time-out is shared by all pushers, so it is shortened before the camera starts and set to
  // 1000 again at the end for the tests that follow.
  KelMediaVideoReversePusher::SetReceiveTimeoutForTesting(50);
  StartSide(true);
  ASSERT_TRUE(device.WaitForCameraOpen(true, 5000));
  device.CloseStreams();
  // At 50 ms each, 1200 ms leaves room for about 24 time-outs after the streams close.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // more than 13 time-outs
  EXPECT_TRUE(byod->CameraRunning());
  EXPECT_EQ(client.Count("OnByodStreamState(1,0)"), 0);
  KelMediaVideoReversePusher::SetReceiveTimeoutForTesting(1000);
}

// No drivers at all: the camera only previews, the microphone plays into nothing.
TEST(ByodClientWithoutDrivers, PreviewsWithoutACameraDriver) {
  uint16_t camPort, audioPort;
  {
    // Both listen at the same time, so they get different ports. They close at the end of the
    // block, and the client then finds nobody at either port.
    VirtualAudioDriver a, b;  // two free ports, closed again
    ASSERT_TRUE(a.Listen(0));
    ASSERT_TRUE(b.Listen(0));
    camPort = a.Port();
    audioPort = b.Port();
  }
  // The ports have to be in the store before the client starts a side and looks for its drivers.
  KelConfigStore::Instance().Set(KelConfigKeys::kCameraDriverPort, std::to_string(camPort));
  KelConfigStore::Instance().Set(KelConfigKeys::kAudioDriverPort, std::to_string(audioPort));
  ReceiverEmulator emulator;
  ByodDevice device;
  KelHostSession session;
  RecordingHostClient client{ReadPatternPicture};
  ASSERT_TRUE(emulator.Listen());
  ASSERT_TRUE(device.Attach(emulator));
  ASSERT_TRUE(session.Connect("127.0.0.1", emulator.Port()));
  {
    // The inner block destroys the client before the device and the emulator shut down. The
    // handler holds it by reference, so the session is disconnected inside the block, while the
    // client still exists.
    ByodClient byod(&client, &session);
    session.RegisterGroupHandler(MessageGroup::kByod, [&](const Message& m) { byod.TryParse(m); });
    const auto devices = device.Devices();
    byod.ByodStart(true, false, devices.front());
    byod.ByodStart(false, false, devices.back());
    // The microphone counts as started although no audio driver took the connection.
    ASSERT_TRUE(client.WaitForEvent("OnByodStreamState(0,1)"));
    ASSERT_TRUE(client.WaitForPreviews(5));
    EXPECT_FALSE(byod.Renderer()->CameraConnected());
    session.Disconnect();
  }
  device.Shutdown();
  emulator.Shutdown();
  // The store is one instance for the whole process, so the ports are set again for later tests.
  KelConfigStore::Instance().Set(KelConfigKeys::kCameraDriverPort, "3755");
  KelConfigStore::Instance().Set(KelConfigKeys::kAudioDriverPort, "40107");
}

}  // namespace
