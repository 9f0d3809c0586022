// Choosing the win32 platform by name on the desktop the test runs on.
#include <gtest/gtest.h>

#include "platform/KelPlatform.h"
#include "support/LogCapture.h"

#if __has_include("platform/screen/win32/Win32ScreenSource.h") && \
    __has_include("platform/audio/wasapi/WasapiAudioSystem.h")
// Defined only when both the screen and the audio header are found; it decides which of the two
// tests further down is compiled, so a build runs one or the other.
#define KEL_WIN32_PLATFORM_COMPLETE 1
#endif

using namespace kelcast;

namespace {

TEST(Win32PlatformChoice, TheRealPlatformHereIsWin32AndOtherNamesFailClearly) {
  EXPECT_EQ(KelPlatform::RealName(), "win32");
  LogCapture log;
  // A refused name must leave the earlier choice standing, which is why "sim" is still expected at
  // the end.
  EXPECT_FALSE(KelPlatform::Choose("x11"));
  EXPECT_EQ(log.Count("unknown platform \"x11\" (this build has: sim, win32)", 3), 1);
  EXPECT_EQ(KelPlatform::Chosen(), "sim");
}

#ifdef KEL_WIN32_PLATFORM_COMPLETE
// The choice outlives the test, so it goes back to "sim" at the end; the tests here count on
// finding "sim" chosen.
TEST(Win32PlatformChoice, Win32IsChosenOnTheDesktopAndSimStaysSelectable) {
  LogCapture log;
  ASSERT_EQ(KelPlatform::Chosen(), "sim");  // the test main's choice
  ASSERT_TRUE(KelPlatform::Choose("win32"));
  EXPECT_EQ(KelPlatform::Chosen(), "win32");
  // Read straight from the system, as a yardstick for the log line, the display back end and the
  // desktop window's rectangle.
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  EXPECT_TRUE(log.Contains("platform win32: Win32 desktop " + std::to_string(width) + "x" +
                           std::to_string(height)));
  int w = 0;
  int h = 0;
  KelPlatform::Displays().GetPrimaryResolution(w, h);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  RECT desktop{};
  ASSERT_TRUE(KelPlatform::Windows().GetWindowRect(KelPlatform::Windows().GetDesktopWindow(), desktop));
  EXPECT_EQ(desktop, (RECT{0, 0, width, height}));
  std::vector<uint8_t> out;
  EXPECT_TRUE(KelPlatform::Screen().RenderArea(RECT{0, 0, 16, 16}, {}, out));
  // 16 x 16 pixels at 4 bytes each make 1024 bytes, which leaves no room for row padding.
  EXPECT_EQ(out.size(), 16u * 16u * 4u);
  EXPECT_TRUE(KelPlatform::Sound());
  ASSERT_TRUE(KelPlatform::Choose("sim"));
  KelPlatform::Displays().GetPrimaryResolution(w, h);
  EXPECT_EQ(w, 1920);  // the simulation's
  // Tells the two platforms apart even where the real desktop is also 1920 wide.
  EXPECT_EQ(KelPlatform::Chosen(), "sim");
}
#else
TEST(Win32PlatformChoice, ABuildWithoutScreenOrSoundBackEndOpensNothing) {
  LogCapture log;
  EXPECT_FALSE(KelPlatform::Choose("win32"));
  // The text stops after "no " so that it fits whichever back end the message names.
  EXPECT_EQ(log.Count("platform \"win32\" cannot start: this build has no ", 3), 1);
  EXPECT_EQ(KelPlatform::Chosen(), "sim");
}
#endif

}  // namespace
