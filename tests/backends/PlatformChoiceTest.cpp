// Choosing the platform by name: the real back ends when a display and a
// sound server are there, a clear error when not.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/KelPlatform.h"
#include "platform/audio/KelAudioSystemFactory.h"
#include "support/LogCapture.h"
#include "support/PulseServer.h"
#include "support/XvfbServer.h"

using namespace kelcast;

namespace {

// Goes from the simulation to the real back ends and back, asking displays, windows, screen and
// sound in between, since each must follow the choice.
TEST(PlatformChoice, RealBackEndsAreChosenWhenDisplayAndSoundAreThere) {
  XvfbServer xvfb;
  PulseServer pulse;
  std::string error;
  ASSERT_TRUE(xvfb.Start(1280, 720, error)) << error;
  ASSERT_TRUE(pulse.Start(error)) << error;
  // Must come before Choose, which finds the X server through this variable. The change is
  // process-wide, so the tests below set or clear it themselves.
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  LogCapture log;
  // The choice outlives a test, so each test here has to end on "sim" for this to hold in any
  // order.
  ASSERT_EQ(KelPlatform::Chosen(), "sim");  // the test main's choice
  ASSERT_TRUE(KelPlatform::Choose("x11"));
  EXPECT_EQ(KelPlatform::Chosen(), "x11");
  EXPECT_TRUE(log.Contains("platform x11: X display " + xvfb.Display() + " (1280x720"));
  EXPECT_TRUE(log.Contains("default sink cast"));
  int w = 0;
  int h = 0;
  KelPlatform::Displays().GetPrimaryResolution(w, h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  RECT desktop;
  ASSERT_TRUE(KelPlatform::Windows().GetWindowRect(KelPlatform::Windows().GetDesktopWindow(), desktop));
  // The extra parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(desktop, (RECT{0, 0, 1280, 720}));
  std::vector<uint8_t> out;
  EXPECT_TRUE(KelPlatform::Screen().RenderArea(RECT{0, 0, 16, 16}, {}, out));
  auto endpoint = KelAudioSystemFactory::Create()->GetDefaultAudioEndpoint(eRender, eConsole);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->Id(), L"cast");
  // Back to the simulation, explicitly; the real ones stay open for a later choice.
  ASSERT_TRUE(KelPlatform::Choose("sim"));
  EXPECT_EQ(KelPlatform::Chosen(), "sim");
  KelPlatform::Displays().GetPrimaryResolution(w, h);
  // Differs from the 1280 of the X display, so it shows that the simulated display answers again.
  EXPECT_EQ(w, 1920);
}

TEST(PlatformChoice, NoDisplayOrAnUnknownNameFailsClearlyAndChangesNothing) {
  unsetenv("DISPLAY");
  LogCapture log;
  EXPECT_FALSE(KelPlatform::Choose("x11"));
  // With the variable unset the message names the cause. The ":999" case below gets past that
  // point and fails on opening the display, with a message of its own.
  EXPECT_EQ(log.Count("platform \"x11\" cannot start: no X display: DISPLAY is not set", 3), 1);
  EXPECT_FALSE(KelPlatform::Choose("gdi"));
  EXPECT_EQ(log.Count("unknown platform \"gdi\" (this build has: sim, x11)", 3), 1);
  EXPECT_EQ(KelPlatform::Chosen(), "sim");
  setenv("DISPLAY", ":999", 1);  // nothing listens there
  EXPECT_FALSE(KelPlatform::Choose("x11"));
  EXPECT_EQ(log.Count("cannot open the X display \":999\"", 3), 1);
}

TEST(PlatformChoice, ADisplayWithoutASoundServerIsNotEnough) {
  XvfbServer xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(640, 480, error)) << error;
  // The display is real and running, so only the sound side can make the choice fail.
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
  LogCapture log;
  EXPECT_FALSE(KelPlatform::Choose("x11"));
  EXPECT_EQ(log.Count("cannot reach the sound server", 3), 1);
  EXPECT_EQ(KelPlatform::Chosen(), "sim");
  // Later tests in this process would otherwise look for their sound server at the dead path. Only
  // EXPECT checks follow the setenv, so a failed one still reaches this line.
  unsetenv("PULSE_SERVER");
}

}  // namespace
