// The pointer in an X11 cast's pictures: the chain casts an Xvfb desktop
// whose pointer the test shaped and placed; FFmpeg decodes what the receiver
// emulator got, and the pixels under the hot spot are checked, with the
// service's cursor flag on and off.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <fstream>

#include "CastChain.h"
#include "X11TestDesktop.h"
#include "congestion/CtcpController.h"
#include "platform/process/linux/LinuxProcessSystem.h"
#include "support/MockPlayClient.h"
#include "support/TestProcess.h"
#include "tools/receiver/VideoStreamReceiver.h"

using namespace kelcast;

namespace {

constexpr uint32_t kGround = 0x305070;   // the root, 0xRRGGBB
constexpr uint32_t kPointer = 0xFF00FF;  // a 32x32 magenta square, hot spot in its middle
constexpr int kSide = 32;
constexpr POINT kAt{700, 300};

// The desktop is cast at its own size (1920x1080), so that picture and
// screen coordinates agree.
class X11CursorCast : public X11TestDesktop {
 protected:
  void SetUp() override {
    CtcpController::GetInstance().Reset();
    X11TestDesktop::SetUp();
    if (HasFatalFailure()) return;
    KelPlatform::Install({windows_.get(), displays_.get(), &processes_, screen_.get()});
    Fill(root_, 0, 0, kWidth, kHeight, kGround);
    DefinePointer(d_, kPointer, kSide, kAt.x, kAt.y);
  }
  void TearDown() override {
    KelPlatform::UseSim();
    X11TestDesktop::TearDown();
    CtcpController::GetInstance().Reset();
  }

  // Picture `index` of the H.264 in `dump` as FFmpeg decodes it, B,G,R,A.
  static std::vector<uint8_t> Decode(const std::string& dump, size_t index) {
    const std::string raw = dump + "." + std::to_string(index) + ".bgra";
    EXPECT_EQ(TestProcess::Run({"ffmpeg", "-v", "error", "-f", "h264", "-i", dump, "-vf",
                                "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1",
                                "-pix_fmt", "bgra", "-f", "rawvideo", "-y", raw},
                               30000),
              0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> bgra((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(raw.c_str());
    return bgra;
  }

  static void ExpectNear(const std::vector<uint8_t>& bgra, int x, int y, uint32_t rgb) {
    SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
    const uint8_t* p = &bgra[(static_cast<size_t>(y) * kWidth + x) * 4];
    EXPECT_NEAR(p[0], rgb & 0xFF, 16);
    EXPECT_NEAR(p[1], (rgb >> 8) & 0xFF, 16);
    EXPECT_NEAR(p[2], (rgb >> 16) & 0xFF, 16);
  }

  LinuxProcessSystem processes_;
};

TEST_F(X11CursorCast, PicturesShowThePointerUnderItsHotSpotOnlyWithTheFlagOn) {
  const std::string dump = "/tmp/kel-cursor-" + std::to_string(getpid()) + ".h264";
  VideoStreamReceiver video(false);
  video.SetDumpFile(dump);
  ASSERT_TRUE(video.Listen(0));
  ::testing::NiceMock<MockPlayClient> client;
  size_t withCursor = 0;
  {
    CastChain chain(&client, video.Port(), 0, kWidth, kHeight, 30);
    chain.SetCursorVisible(true);
    ASSERT_TRUE(chain.Start());
    // Enough pictures for the encoder to have settled on the still screen,
    // each way; the flag is followed while the cast runs.
    ASSERT_TRUE(video.WaitForFrames(20, 30000)) << video.Frames().size();
    withCursor = video.Frames().size();
    chain.SetCursorVisible(false);
    ASSERT_TRUE(video.WaitForFrames(withCursor + 30, 30000)) << video.Frames().size();
    chain.Stop();
  }
  video.Shutdown();
  EXPECT_EQ(video.DecodeErrors(), 0);

  const std::vector<uint8_t> with = Decode(dump, withCursor - 1);
  ASSERT_EQ(with.size(), static_cast<size_t>(kWidth) * kHeight * 4);
  ExpectNear(with, kAt.x, kAt.y, kPointer);                                  // the hot spot
  ExpectNear(with, kAt.x - kSide / 2 + 4, kAt.y - kSide / 2 + 4, kPointer);  // near its corners
  ExpectNear(with, kAt.x + kSide / 2 - 4, kAt.y + kSide / 2 - 4, kPointer);
  ExpectNear(with, kAt.x + kSide, kAt.y, kGround);                           // beside it
  ExpectNear(with, 100, 100, kGround);

  const std::vector<uint8_t> without = Decode(dump, video.Frames().size() - 1);
  ASSERT_EQ(without.size(), static_cast<size_t>(kWidth) * kHeight * 4);
  ExpectNear(without, kAt.x, kAt.y, kGround);
  ExpectNear(without, kAt.x - kSide / 2 + 4, kAt.y - kSide / 2 + 4, kGround);
  std::remove(dump.c_str());
}

}  // namespace
