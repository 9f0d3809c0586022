// `kelcast byod` as a user runs it, against a `kelcast receiver` in another
// process (its ByodDevice serves a camera and a microphone): the device list,
// the camera shown (SDL's offscreen driver) and both recorded (read back by
// ffprobe), the microphone alone without any display, names and options that
// do not fit, and the ends: Ctrl-C and the device's own end request (the
// emulator in this process), each stopping both streams. Where the setting
// VirtualMicrophone is "pulseaudio" the microphone is a PulseAudio source
// while it runs (a pulseaudio daemon the test starts).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/PulseServer.h"
#include "tests/cli/CliTestSupport.h"
#include "tools/receiver/ByodDevice.h"
#include "tools/receiver/ReceiverEmulator.h"

using namespace kelcast;

namespace {

using cli_test::Child;
using cli_test::NumberAfter;

const std::vector<std::string> kOffscreen = {"SDL_VIDEODRIVER=offscreen"};
// A video driver SDL does not have: any window the verb opened would fail.
const std::vector<std::string> kNoDisplay = {"SDL_VIDEODRIVER=no-such-driver", "DISPLAY="};

class KelcastByodTest : public cli_test::TempDirTest {
 protected:
  // A `kelcast receiver` process; its control address with a host name.
  std::string StartReceiver() {
    receiver_ = std::make_unique<Child>(
        std::vector<std::string>{KELCAST_BINARY, "receiver", "--seconds", "120"});
    if (!receiver_->Started() || !receiver_->ReadUntil("listening on 127.0.0.1:", 10000)) return "";
    return "localhost:" +
           std::to_string(NumberAfter(receiver_->Output(), "listening on 127.0.0.1:"));
  }
  std::string StopReceiver() {
    receiver_->Signal(SIGINT);
    EXPECT_EQ(receiver_->Wait(30000), 0);
    return receiver_->Output();
  }
  std::unique_ptr<Child> receiver_;
};

TEST_F(KelcastByodTest, ListsShowsAndRecordsTheReceiversCameraAndMicrophone) {
  const std::string address = StartReceiver();
  ASSERT_FALSE(address.empty());

  Child list({KELCAST_BINARY, "byod", "--receiver", address, "--list", "--json"});
  ASSERT_EQ(list.Wait(30000), 0) << list.Output();
  const nlohmann::json devices = nlohmann::json::parse(list.Output())["devices"];
  ASSERT_EQ(devices.size(), 2u) << devices.dump();
  EXPECT_EQ(devices[0]["kind"], "camera");
  EXPECT_EQ(devices[0]["name"], "Device camera");
  EXPECT_EQ(devices[1]["kind"], "microphone");
  EXPECT_EQ(devices[1]["name"], "Device microphone");

  const std::string mp4 = dir_ + "/byod.mp4";
  Child byod({KELCAST_BINARY, "byod", "--receiver", address, "--seconds", "3", "--record", mp4,
              "--json"},
             kOffscreen, /*captureErrors=*/true);
  ASSERT_EQ(byod.Wait(60000), 0) << byod.Output() << byod.Errors();
  EXPECT_EQ(byod.Errors(), "");  // a normal run prints nothing of the library's
  const nlohmann::json summary = nlohmann::json::parse(byod.Output());
  const nlohmann::json& camera = summary["camera"];
  EXPECT_EQ(camera["name"], "Device camera");
  EXPECT_GT(camera["pictures_shown"].get<int>(), 0);
  EXPECT_EQ(camera["width"].get<int>(), 320);  // the emulator's camera
  EXPECT_EQ(camera["height"].get<int>(), 240);
  const nlohmann::json& microphone = summary["microphone"];
  EXPECT_EQ(microphone["name"], "Device microphone");
  EXPECT_GT(microphone["aac_frames"].get<int>(), 0);
  EXPECT_GT(microphone["seconds"].get<double>(), 0);
  EXPECT_TRUE(microphone["pulseaudio_source"].is_null());
  EXPECT_EQ(summary["record"], mp4);
  EXPECT_TRUE(summary["ended_by"].is_null());

#ifdef FFPROBE_BINARY  // see cmake/KelWindows.cmake
  Child probe({FFPROBE_BINARY, "-v", "error", "-show_entries",
               "stream=codec_type,codec_name,width,height", "-of", "json", mp4});
  ASSERT_EQ(probe.Wait(30000), 0);
  const nlohmann::json streams = nlohmann::json::parse(probe.Output())["streams"];
  ASSERT_EQ(streams.size(), 2u) << probe.Output();
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["width"].get<int>(), 320);
  EXPECT_EQ(streams[1]["codec_name"], "aac");
#endif

  // One session for both sides: one start request each, then each side's
  // started answer and, at the end, its stop.
  const std::string out = StopReceiver();
  EXPECT_NE(out.find("received SDK_Byod::DeviceRequestMessage(18,1)"), std::string::npos) << out;
  size_t starts = 0;
  for (size_t at = out.find("received SDK_Byod::StartRequestMessage(18,2)"); at != std::string::npos;
       at = out.find("received SDK_Byod::StartRequestMessage(18,2)", at + 1))
    ++starts;
  EXPECT_EQ(starts, 2u);
  EXPECT_NE(out.find("received SDK_Byod::ControlResponseMessage(18,4)"), std::string::npos);
  EXPECT_NE(out.find("BYOD: camera served 1 times"), std::string::npos) << out;
}

TEST_F(KelcastByodTest, ChoosesBySideAndTellsWhatDoesNotFit) {
  const std::string address = StartReceiver();
  ASSERT_FALSE(address.empty());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;  // on standard error; empty: nothing
  };
  const std::vector<Case> cases = {
      // The microphone alone opens no window: no display is needed.
      {{"--microphone", "Device microphone", "--seconds", "2"}, 0, ""},
      {{"--camera", "Webcam"}, 1, "the receiver has no camera named \"Webcam\" (it has: \"Device camera\")"},
      {{"--microphone", "microphone-0", "--record", dir_ + "/x.mp4"}, 1, "--record needs the camera"},
      {{"--camera", "camera-0", "--seconds", "1"}, 1, "no window for the camera"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {KELCAST_BINARY, "byod", "--receiver", address, "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Child byod(args, kNoDisplay, /*captureErrors=*/true);
    EXPECT_EQ(byod.Wait(60000), c.code) << byod.Output();
    if (c.says.empty()) {
      EXPECT_EQ(byod.Errors(), "");
      const nlohmann::json summary = nlohmann::json::parse(byod.Output());
      EXPECT_TRUE(summary["camera"].is_null());
      EXPECT_GT(summary["microphone"]["aac_frames"].get<int>(), 0);
    } else {
      EXPECT_NE(byod.Errors().find(c.says), std::string::npos) << byod.Errors();
      EXPECT_EQ(byod.Output(), "");
    }
  }
  StopReceiver();
}

// Ctrl-C and the device's end request (18/104) both stop cleanly: the
// summary is printed, the exit code is 0 and the device sees both streams
// closed.
TEST_F(KelcastByodTest, StopsOnCtrlCAndWhenTheDeviceEnds) {
  for (const bool deviceEnds : {false, true}) {
    SCOPED_TRACE(deviceEnds ? "device ends" : "Ctrl-C");
    ReceiverEmulator emulator;
    ByodDevice device;
    ASSERT_TRUE(device.Attach(emulator));
    ASSERT_TRUE(emulator.Listen(0));
    Child byod({KELCAST_BINARY, "byod", "--receiver", "127.0.0.1:" + std::to_string(emulator.Port()),
                "--json"},
               kOffscreen);
    ASSERT_TRUE(device.WaitForCameraOpen(true, 30000));
    ASSERT_TRUE(device.WaitForMicrophoneOpen(true, 30000));
    // A second of pictures on their way, so both sides have something to show.
    for (int i = 0; i < 400 && device.PicturesSent() < 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(device.PicturesSent(), 30);
    if (deviceEnds) {
      ASSERT_TRUE(device.SendEndRequest(5));
    } else {
      byod.Signal(SIGINT);
    }
    ASSERT_EQ(byod.Wait(30000), 0) << byod.Output();
    const nlohmann::json summary = nlohmann::json::parse(byod.Output());
    if (deviceEnds) {
      EXPECT_EQ(summary["ended_by"], "the receiver ended its devices (code 5)");
    } else {
      EXPECT_TRUE(summary["ended_by"].is_null());
    }
    EXPECT_TRUE(device.WaitForCameraOpen(false, 10000));
    EXPECT_TRUE(device.WaitForMicrophoneOpen(false, 10000));
    device.Shutdown();
    emulator.Shutdown();
  }
}

#ifndef _WIN32  // PulseAudio is a Linux back end: see cmake/KelWindows.cmake
TEST_F(KelcastByodTest, OffersTheMicrophoneAsAPulseAudioSourceWhileItRuns) {
  PulseServer pulse;
  std::string error;
  ASSERT_TRUE(pulse.Start(error)) << error;
  const std::string config = dir_ + "/kelcast.conf";
  std::FILE* f = std::fopen(config.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("VirtualMicrophone = pulseaudio\n", f);
  std::fclose(f);
  const std::string address = StartReceiver();
  ASSERT_FALSE(address.empty());

  Child byod({KELCAST_BINARY, "byod", "--receiver", address, "--microphone", "Device microphone",
              "--seconds", "4"},
             {"KELCAST_CONFIG=" + config});
  const std::string line = "to every program as the PulseAudio source ";
  ASSERT_TRUE(byod.ReadUntil(line, 30000)) << byod.Output();
  const size_t at = byod.Output().find(line) + line.size();
  // The name ends the line, or a comma when the virtual audio driver was
  // connected in time to be named too.
  const std::string source = byod.Output().substr(at, byod.Output().find_first_of(",\n", at) - at);
  EXPECT_EQ(source.rfind("kelcast_byod_", 0), 0u) << source;
  Child sources({"/usr/bin/pactl", "list", "short", "sources"});
  ASSERT_EQ(sources.Wait(10000), 0);
  EXPECT_NE(sources.Output().find(source), std::string::npos) << sources.Output();

  ASSERT_EQ(byod.Wait(30000), 0) << byod.Output();
  Child after({"/usr/bin/pactl", "list", "short", "sources"});
  ASSERT_EQ(after.Wait(10000), 0);
  EXPECT_EQ(after.Output().find(source), std::string::npos) << after.Output();
  StopReceiver();
}
#endif

}  // namespace
