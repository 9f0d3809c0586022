// `kelcast view` and `kelcast demo --reverse` as a user runs them, with SDL's
// offscreen video driver standing in for a display: pictures of a receiver in
// another process shown and recorded (the recording read back by ffprobe),
// the demo's click and key reaching the emulator's remote-control port, and
// clear failures. In-process: the window's picture rectangle and the input
// it hands on after a resize, and the latest-picture slot.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TestEnv.h"
#include "support/XvfbServer.h"
#include "tests/cli/CliTestSupport.h"
#include "tools/cli/LatestPicture.h"
#include "tools/cli/SdlPictureWindow.h"

using namespace kelcast;

namespace {

using cli_test::Child;
using cli_test::NumberAfter;

const std::vector<std::string> kOffscreen = {"SDL_VIDEODRIVER=offscreen"};

class KelcastViewTest : public cli_test::TempDirTest {};

TEST_F(KelcastViewTest, ShowsAReceiverInAnotherProcessAndRecordsWhatArrives) {
  const std::string mp4 = dir_ + "/screen.mp4";
  Child receiver({KELCAST_BINARY, "receiver", "--seconds", "60"});
  ASSERT_TRUE(receiver.Started());
  ASSERT_TRUE(receiver.ReadUntil("listening on 127.0.0.1:", 10000)) << receiver.Output();
  const long port = NumberAfter(receiver.Output(), "listening on 127.0.0.1:");
  ASSERT_GT(port, 0);

  constexpr int kFrames = 30;
  Child view({KELCAST_BINARY, "view", "--receiver", "127.0.0.1:" + std::to_string(port),
              "--frames", std::to_string(kFrames), "--record", mp4, "--json"},
             kOffscreen, /*captureErrors=*/true);
  ASSERT_TRUE(view.Started());
  ASSERT_EQ(view.Wait(60000), 0) << view.Output() << view.Errors();
  // Nothing of the library's on a normal run: no platform warning (the view
  // chooses none), no socket diagnostics.
  EXPECT_EQ(view.Errors(), "");
  const nlohmann::json summary = nlohmann::json::parse(view.Output());
  EXPECT_EQ(summary["pictures_shown"].get<int>(), kFrames);
  EXPECT_GE(summary["pictures_received"].get<int>(), kFrames);
  EXPECT_EQ(summary["width"].get<int>(), 320);  // the emulator's reverse screen
  EXPECT_EQ(summary["height"].get<int>(), 240);
  EXPECT_GT(summary["fps"].get<double>(), 0);
  EXPECT_EQ(summary["record"], mp4);
  EXPECT_TRUE(summary["remote_control"].get<bool>());
  EXPECT_TRUE(summary["ended_by"].is_null());

#ifdef FFPROBE_BINARY  // see cmake/KelWindows.cmake
  Child probe({FFPROBE_BINARY, "-v", "error", "-count_frames", "-show_entries",
               "stream=codec_type,codec_name,width,height,nb_read_frames", "-of", "json", mp4});
  ASSERT_TRUE(probe.Started());
  ASSERT_EQ(probe.Wait(30000), 0);
  const nlohmann::json info = nlohmann::json::parse(probe.Output());
  ASSERT_EQ(info["streams"].size(), 1u) << probe.Output();
  const auto& stream = info["streams"][0];
  EXPECT_EQ(stream["codec_type"], "video");
  EXPECT_EQ(stream["codec_name"], "h264");
  EXPECT_EQ(stream["width"].get<int>(), 320);
  EXPECT_EQ(stream["height"].get<int>(), 240);
  const long frames = std::stol(stream["nb_read_frames"].get<std::string>());
  EXPECT_GT(frames, 0);
  EXPECT_LE(frames, summary["units_received"].get<long>());
#endif

  // The receiver saw the go-ahead and, when the view ended, the two stop headers.
  receiver.Signal(SIGINT);
  ASSERT_EQ(receiver.Wait(30000), 0) << receiver.Output();
  const std::string out = receiver.Output();
  EXPECT_NE(out.find("received SDK_Desktop::RDRequestMessage(4,1)"), std::string::npos) << out;
  // The request names this PC's screen as SDL's display has it, not 0x0.
  EXPECT_GT(NumberAfter(out, "screenWidth="), 0) << out;
  EXPECT_GT(NumberAfter(out, "screenHeight="), 0) << out;
  EXPECT_NE(out.find("received SDK_Desktop::CastStartMessage(4,2)"), std::string::npos);
  EXPECT_NE(out.find("received SDK_Message::MessageHeader(3,2)"), std::string::npos);
  EXPECT_NE(out.find("received SDK_Message::MessageHeader(4,3)"), std::string::npos);
}

#ifndef _WIN32  // Xvfb is a Linux X server: see cmake/KelWindows.cmake
// On a real X server (Xvfb, started by the test) the window is an X window
// and the pictures reach it the same way.
TEST_F(KelcastViewTest, ShowsTheReceiversScreenOnAnXDisplay) {
  XvfbServer xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(1280, 720, error)) << error;
  Child receiver({KELCAST_BINARY, "receiver", "--seconds", "60"});
  ASSERT_TRUE(receiver.Started());
  ASSERT_TRUE(receiver.ReadUntil("listening on 127.0.0.1:", 10000)) << receiver.Output();
  const long port = NumberAfter(receiver.Output(), "listening on 127.0.0.1:");
  // SDL on X11 loads Mesa and libdbus, whose process-wide allocations (never
  // freed: SDL 2.26 does not shut D-Bus down) LeakSanitizer would report as
  // ours; the offscreen tests check the viewer's own memory.
  Child view({KELCAST_BINARY, "view", "--receiver", "127.0.0.1:" + std::to_string(port),
              "--frames", "10", "--json"},
             {"DISPLAY=" + xvfb.Display(), "SDL_VIDEODRIVER=x11",
              "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
  ASSERT_TRUE(view.Started());
  ASSERT_EQ(view.Wait(60000), 0) << view.Output();
  const nlohmann::json summary = nlohmann::json::parse(view.Output());
  EXPECT_EQ(summary["pictures_shown"].get<int>(), 10);
  EXPECT_EQ(summary["width"].get<int>(), 320);
  EXPECT_EQ(summary["height"].get<int>(), 240);
}
#endif

// The demo's scripted click lands at the middle of the picture, as mapped
// by the remote control from the window's picture rectangle.
TEST_F(KelcastViewTest, DemoReverseClicksAndTypesIntoTheEmulator) {
  Child demo({KELCAST_BINARY, "demo", "--reverse", "--seconds", "2", "--json"}, kOffscreen);
  ASSERT_TRUE(demo.Started());
  ASSERT_EQ(demo.Wait(60000), 0) << demo.Output();
  const nlohmann::json summary = nlohmann::json::parse(demo.Output());
  EXPECT_GT(summary["pictures_shown"].get<int>(), 0);
  EXPECT_EQ(summary["width"].get<int>(), 640);
  EXPECT_EQ(summary["height"].get<int>(), 360);
  EXPECT_TRUE(summary["record"].is_null());  // no --output, no recording
  EXPECT_EQ(summary["input_sent"].get<int>(), 4);
  EXPECT_EQ(summary["input_failed"].get<int>(), 0);
  EXPECT_EQ(summary["receiver_mouse_events"].get<int>(), 2);  // press and release
  EXPECT_EQ(summary["receiver_key_events"].get<int>(), 2);
  EXPECT_NEAR(summary["receiver_first_mouse_x"].get<double>(), 32767.5, 65535.0 / 320);
  EXPECT_NEAR(summary["receiver_first_mouse_y"].get<double>(), 32767.5, 65535.0 / 180);
}

TEST_F(KelcastViewTest, FailsClearlyWithoutADisplayOrAReceiver) {
  Child receiver({KELCAST_BINARY, "receiver", "--seconds", "60"});
  ASSERT_TRUE(receiver.Started());
  ASSERT_TRUE(receiver.ReadUntil("listening on 127.0.0.1:", 10000));
  const std::string address =
      "127.0.0.1:" + std::to_string(NumberAfter(receiver.Output(), "listening on 127.0.0.1:"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"no video driver", {KELCAST_BINARY, "view", "--receiver", address, "--frames", "1"},
       {"SDL_VIDEODRIVER=no-such-driver"}},
      {"nobody listening", {KELCAST_BINARY, "view", "--receiver", "127.0.0.1:1"}, kOffscreen},
      {"no --receiver", {KELCAST_BINARY, "view"}, kOffscreen},
      {"a host name", {KELCAST_BINARY, "view", "--receiver", "localhost:7100"}, kOffscreen},
      {"a recording that cannot be written",
       {KELCAST_BINARY, "view", "--receiver", address, "--record", "/nonexistent/dir/x.mp4"},
       kOffscreen},
      {"negative frames", {KELCAST_BINARY, "view", "--receiver", address, "--frames", "-1"},
       kOffscreen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Child child(c.args, c.env);
    ASSERT_TRUE(child.Started());
    const int code = child.Wait(20000);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    EXPECT_EQ(child.Output(), "");  // the complaint goes to standard error
  }
}

// With no display SDL would settle on its offscreen driver and show the
// pictures to nobody: the viewer takes that driver only when SDL_VIDEODRIVER
// names it (alone or in a list), and otherwise says so and exits 1.
TEST_F(KelcastViewTest, WithoutADisplayTheOffscreenDriverMustBeAskedFor) {
  Child receiver({KELCAST_BINARY, "receiver", "--seconds", "60"});
  ASSERT_TRUE(receiver.Started());
  ASSERT_TRUE(receiver.ReadUntil("listening on 127.0.0.1:", 10000));
  const std::string address =
      "127.0.0.1:" + std::to_string(NumberAfter(receiver.Output(), "listening on 127.0.0.1:"));
  struct Case {
    const char* driver;  // SDL_VIDEODRIVER, or a bare name for none
    int exitCode;
  };
  const std::vector<Case> cases = {
#ifndef _WIN32
      {"SDL_VIDEODRIVER", 1},
      {"SDL_VIDEODRIVER=", 1},
#endif
      // On Windows the session's desktop is the display whatever the
      // environment says (Wine's too): only the named driver is tried there.
      {"SDL_VIDEODRIVER=x11,OffScreen", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    Child view({KELCAST_BINARY, "view", "--receiver", address, "--frames", "1", "--json"},
               {"DISPLAY", "WAYLAND_DISPLAY", c.driver});
    ASSERT_TRUE(view.Started());
    EXPECT_EQ(view.Wait(30000), c.exitCode) << view.Output();
    if (c.exitCode != 0) {
      EXPECT_EQ(view.Output(), "");  // the complaint goes to standard error
    }
  }
}

// Records what the window hands on.
class InputLog : public SdlPictureWindow::Listener {
 public:
  void OnPictureRect(int width, int height, int left, int top) override {
    rect = {width, height, left, top};
  }
  void OnMouse(SdlPictureWindow::Mouse event, int x, int y) override {
    mouse.push_back({static_cast<int>(event), x, y});
  }
  void OnWheel(int x, int y, int dx, int dy) override { wheel.push_back({x, y, dx, dy}); }
  void OnKey(int scancode, bool down, bool, int modifiers) override {
    keys.push_back({scancode, down ? 1 : 0, modifiers});
  }
  std::vector<int> rect;
  std::vector<std::vector<int>> mouse, wheel, keys;
};

LatestPicture::Picture Gray(int width, int height) {
  LatestPicture::Picture p;
  p.width = width;
  p.height = height;
  p.bytes.assign(static_cast<size_t>(width) * height + 2 * p.ChromaBytes(), 128);
  return p;
}

void PushButton(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// A window made wider than the picture's shape letterboxes it: the picture
// rectangle follows, a press beside the picture is not handed on, and a
// release beside it is pulled onto the picture's edge (no button left held).
TEST(SdlPictureWindowTest, PictureRectangleFollowsAResizeAndBoundsTheInput) {
  TestEnv::Set("SDL_VIDEODRIVER", "offscreen");
  SdlPictureWindow window;
  std::string error;
  ASSERT_TRUE(window.Open("test", &error)) << error;
  InputLog log;
  LatestPicture::Picture picture = Gray(320, 240);
  ASSERT_TRUE(window.Present(picture));
  window.Wait(0, &log);
  EXPECT_EQ(log.rect, (std::vector<int>{320, 240, 0, 0}));

  window.Resize(800, 300);
  window.Wait(0, &log);
  EXPECT_EQ(log.rect, (std::vector<int>{400, 300, 200, 0}));

  PushButton(SDL_MOUSEBUTTONDOWN, 100, 150);  // beside the picture
  PushButton(SDL_MOUSEBUTTONDOWN, 250, 150);
  PushButton(SDL_MOUSEBUTTONUP, 700, 310);  // released beside it, below
  window.Wait(100, &log);
  const int down = static_cast<int>(SdlPictureWindow::Mouse::kLeftDown);
  const int up = static_cast<int>(SdlPictureWindow::Mouse::kLeftUp);
  EXPECT_EQ(log.mouse, (std::vector<std::vector<int>>{{down, 250, 150}, {up, 599, 299}}));
}

TEST(SdlPictureWindowTest, FitKeepsThePicturesShape) {
  struct Case {
    int pw, ph, aw, ah;
    int w, h, x, y;
  };
  const Case cases[] = {
      {320, 240, 320, 240, 320, 240, 0, 0},     // the window sized to the picture
      {320, 240, 640, 480, 640, 480, 0, 0},     // scaled up
      {640, 360, 1000, 1000, 1000, 562, 0, 219},  // bars above and below
      {640, 360, 1000, 360, 640, 360, 180, 0},  // bars left and right
      {7680, 4320, 1, 1, 1, 0, 0, 0},           // a tiny window: nothing negative
      {0, 0, 300, 200, 300, 200, 0, 0},         // no picture yet: the whole area
  };
  for (const auto& c : cases) {
    int w, h, x, y;
    SdlPictureWindow::Fit(c.pw, c.ph, c.aw, c.ah, &w, &h, &x, &y);
    EXPECT_EQ((std::vector<int>{w, h, x, y}), (std::vector<int>{c.w, c.h, c.x, c.y}))
        << c.pw << "x" << c.ph << " in " << c.aw << "x" << c.ah;
  }
}

// Planes with padding at the end of each row arrive packed; a picture not
// taken before the next one is counted as replaced and only the newest is
// taken.
TEST(LatestPictureTest, PacksPaddedPlanesAndKeepsOnlyTheNewest) {
  LatestPicture slot;
  int wakes = 0;
  slot.SetOnPut([&wakes] { ++wakes; });
  constexpr int kW = 5, kH = 3, kStride = 16, kChromaStride = 8;
  std::vector<uint8_t> y(kStride * kH), u(kChromaStride * 2), v(kChromaStride * 2);
  for (int value = 1; value <= 2; ++value) {
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kStride; ++c) y[r * kStride + c] = c < kW ? value * 10 + r : 0xEE;
    std::fill(u.begin(), u.end(), value * 2);
    std::fill(v.begin(), v.end(), value * 3);
    unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {kStride, kChromaStride, kChromaStride};
    ASSERT_TRUE(slot.Put(kW, kH, planes, strides));
  }
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(slot.Stored(), 2u);
  EXPECT_EQ(slot.Replaced(), 1u);
  LatestPicture::Picture p;
  ASSERT_TRUE(slot.Take(p));
  EXPECT_FALSE(slot.Take(p));
  ASSERT_EQ(p.bytes.size(), static_cast<size_t>(kW * kH + 2 * 3 * 2));
  for (int r = 0; r < kH; ++r)
    for (int c = 0; c < kW; ++c) EXPECT_EQ(p.Y()[r * kW + c], 20 + r);
  EXPECT_EQ(p.ChromaStride(), 3);
  for (size_t i = 0; i < p.ChromaBytes(); ++i) {
    EXPECT_EQ(p.U()[i], 4);
    EXPECT_EQ(p.V()[i], 6);
  }
  unsigned char* none[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  EXPECT_FALSE(slot.Put(0, 0, none, strides));
}

}  // namespace
