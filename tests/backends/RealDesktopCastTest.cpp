// End to end on the real back ends: the chains cast an Xvfb desktop painted
// by the test and a tone played into PulseAudio's null sink; the receiver
// emulator's ports decode both, and FFmpeg's decoder (the ffmpeg program, on
// the received H.264) judges the pictures.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "CastChain.h"
#include "audio/SignalAnalysis.h"
#include "congestion/CtcpController.h"
#include "support/MockPlayClient.h"
#include "support/PulseServer.h"
#include "support/TestProcess.h"
#include "support/ToneFile.h"
#include "support/XvfbServer.h"
#include "tools/receiver/AudioStreamReceiver.h"
#include "tools/receiver/VideoStreamReceiver.h"

using namespace kelcast;

namespace {

// A single test paints a virtual screen, plays a tone into a virtual sink and runs the sending
// chain into two receivers on local ports. Video is also dumped to a file, from which the last
// picture is decoded and compared with the paint once everything has stopped; the received samples
// are checked for pitch and level. The platform choice and the congestion controller are shared by
// the whole process, so the test sets them up first and puts them back at its end.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Quadrants: top-left, top-right, bottom-left, bottom-right (0xRRGGBB).
constexpr uint32_t kQuadrants[4] = {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0};

TEST(RealDesktopCast, PicturesMatchThePaintedScreenAndTheToneArrives) {
  CtcpController::GetInstance().Reset();
  XvfbServer xvfb;
  PulseServer pulse;
  std::string error;
  ASSERT_TRUE(xvfb.Start(kWidth, kHeight, error)) << error;
  ASSERT_TRUE(pulse.Start(error)) << error;
  // Choose is given no display name, so the environment has to point at the new server beforehand.
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  ASSERT_TRUE(KelPlatform::Choose("x11"));

  Display* d = XOpenDisplay(xvfb.Display().c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  for (int q = 0; q < 4; ++q) {
    XSetForeground(d, gc, kQuadrants[q]);
    // The remainder picks the column and the quotient the row: q = 2 starts at (0, 360), q = 3 at
    // (640, 360).
    XFillRectangle(d, root, gc, (q % 2) * kWidth / 2, (q / 2) * kHeight / 2, kWidth / 2, kHeight / 2);
  }
  XFreeGC(d, gc);
  // Waits until the server has carried out the drawing, so the cast cannot start on a half-painted
  // screen.
  XSync(d, False);

  const std::string tone = pulse.Folder() + "/tone.wav";
  ASSERT_TRUE(ToneFile::Write(tone, 1000.0, 0.5, 20.0));
  TestProcess player;
  ASSERT_TRUE(player.Start({"paplay", "--server=" + pulse.Server(), "-d", "cast", tone}, {},
                           pulse.Folder() + "/paplay.log"));

  const std::string dump = pulse.Folder() + "/video.h264";
  VideoStreamReceiver video(false);
  video.SetDumpFile(dump);
  // Port 0 lets the system pick a free port, which Port() then gives to the chain.
  ASSERT_TRUE(video.Listen(0));
  AudioStreamReceiver audio;
  ASSERT_TRUE(audio.Listen(0));
  ::testing::NiceMock<MockPlayClient> client;
  {
    CastChain chain(&client, video.Port(), audio.Port(), kWidth, kHeight, 30);
    ASSERT_TRUE(chain.Start());
    ASSERT_TRUE(video.WaitForFrames(30, 30000)) << video.Frames().size();
    // Two seconds of sound after the tone has surely started.
    const size_t start = audio.Samples().size();
    // Two seconds of two channels are 176400 values. The loop gives up after 1000 naps of 10 ms,
    // plus the time the checks take.
    for (int i = 0; i < 1000 && audio.Samples().size() < start + 2 * 2 * 44100; ++i) usleep(10000);
    chain.Stop();
  }
  video.Shutdown();
  audio.Stop();
  player.Stop();
  XCloseDisplay(d);

  const auto frames = video.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().width, kWidth);
  EXPECT_EQ(frames.back().height, kHeight);
  EXPECT_EQ(video.DecodeErrors(), 0);

  // The last received picture, decoded by ffmpeg into B,G,R,A.
  const std::string raw = pulse.Folder() + "/last.bgra";
  // FFmpeg counts pictures from 0, hence size - 1, which relies on one decoded picture per
  // received frame. The backslash keeps the comma from ending the filter.
  ASSERT_EQ(TestProcess::Run({"ffmpeg", "-v", "error", "-f", "h264", "-i", dump, "-vf",
                              "select=eq(n\\," + std::to_string(frames.size() - 1) + ")",
                              "-frames:v", "1", "-pix_fmt", "bgra", "-f", "rawvideo", "-y", raw},
                             30000),
            0);
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> bgra((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 3686400 bytes; a missing or short picture stops here, before the pixels are indexed.
  ASSERT_EQ(bgra.size(), static_cast<size_t>(kWidth) * kHeight * 4);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    // The middle of the quadrant, (960, 540) for q = 3, far from edges where lossy coding blends
    // colours.
    const int x = (q % 2) * kWidth / 2 + kWidth / 4;
    const int y = (q / 2) * kHeight / 2 + kHeight / 4;
    const uint8_t* p = &bgra[(static_cast<size_t>(y) * kWidth + x) * 4];
    EXPECT_NEAR(p[0], kQuadrants[q] & 0xFF, 12);
    EXPECT_NEAR(p[1], (kQuadrants[q] >> 8) & 0xFF, 12);
    EXPECT_NEAR(p[2], (kQuadrants[q] >> 16) & 0xFF, 12);
  }

  const std::vector<int16_t> samples = audio.Samples();
  ASSERT_GE(samples.size(), 2u * 44100);
  // One second of interleaved stereo from the end, since the beginning may precede the tone. The
  // size check above keeps the subtraction within the vector.
  const std::vector<int16_t> last(samples.end() - 2 * 44100, samples.end());
  const std::vector<double> left = SignalAnalysis::Channel(last, 2, 0);
  EXPECT_NEAR(SignalAnalysis::DominantFrequency(left, 44100), 1000.0, 5.0);
  EXPECT_NEAR(SignalAnalysis::Db(SignalAnalysis::Rms(left) / (0.5 / std::sqrt(2.0))), 0.0, 2.0);
  KelPlatform::UseSim();
  CtcpController::GetInstance().Reset();
}

}  // namespace
