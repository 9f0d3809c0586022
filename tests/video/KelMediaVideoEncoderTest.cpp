// Encoder stage: bitrate per HD mode, controller start and limits, key frames
// and the queue clears around them, rebuilds on factor changes, bad pictures.
#include <gtest/gtest.h>

#include "VideoTestSupport.h"
#include "congestion/CtcpController.h"
#include "frame/config/KelConfigStore.h"
#include "support/LogCapture.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/X264Encoder.h"

using namespace kelcast;

using videotest::I420Picture;
using videotest::IsIdrWithParameterSets;
using videotest::RecordingPusherQueue;

namespace {

class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KelConfigStore::Instance().Reset();
    CtcpController::GetInstance().Reset();
  }
  void TearDown() override {
    KelConfigStore::Instance().Reset();
    CtcpController::GetInstance().Reset();
  }
};

struct ModeCase {
  const char* mode;
  double factor;
  double bitrate1080p;
  const char* logged;
};

TEST_F(EncoderTest, BitrateFollowsTheHdMode) {
  const ModeCase cases[] = {{"UHD", 2.0, 1518.75, "Current bitrate is :1518.75 m_bitrate: 2 "},
                            {"FL", 0.25, 189.84375, "Current bitrate is :189.844 m_bitrate: 0.25 "},
                            {"AUTO", 1.0, 759.375, "Current bitrate is :759.375 m_bitrate: 1 "},
                            {"anything", 1.0, 759.375, "Current bitrate is :759.375"}};
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    KelConfigStore::Instance().Set(KelConfigKeys::kHDMode, c.mode);
    KelMediaVideoEncoder encoder;
    EXPECT_EQ(c.factor, encoder.GetBitRate());
    EXPECT_EQ(c.bitrate1080p, KelMediaVideoEncoder::BitrateFor(1920, 1080, encoder.GetBitRate()));
    LogCapture cap;
    EXPECT_TRUE(encoder.InitEncoder(1920, 1080, false));
    EXPECT_EQ(1, cap.Count(c.logged, 1));
    EXPECT_EQ(1, cap.Count("frame_width: 1920 frame_height: 1080,0", 1));
    EXPECT_EQ(1920, encoder.FrameWidth());
  }
}

TEST_F(EncoderTest, InitEncoderRefusesEmptySizes) {
  KelMediaVideoEncoder encoder;
  EXPECT_FALSE(encoder.InitEncoder(0, 720, false));
  EXPECT_FALSE(encoder.InitEncoder(1280, 0, true));
  EXPECT_TRUE(encoder.InitEncoder(1280, 720, false));
}

TEST_F(EncoderTest, FirstPictureStartsTheControllerAndIsAKeyFrame) {
  RecordingPusherQueue pusher;
  {
    KelMediaVideoEncoder encoder;
    encoder.SetListener(&pusher);
    ASSERT_TRUE(encoder.Start());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(encoder.PushFrame(I420Picture(1280, 720, i, 100 + i)));
    ASSERT_TRUE(pusher.WaitForPushes(3));
  }
  CtcpController& ctcp = CtcpController::GetInstance();
  ASSERT_EQ(std::vector<int>{2700}, ctcp.StartRates());  // 1280 * 720 * 3 / 1024
  ASSERT_FALSE(ctcp.LimitCalls().empty());
  EXPECT_EQ(5400, ctcp.LimitCalls().back().upper);
  EXPECT_EQ(675, ctcp.LimitCalls().back().lower);

  // Size change clear, key-frame clear, then the key frame and two more.
  auto events = pusher.Events();
  ASSERT_EQ(5u, events.size());
  EXPECT_TRUE(events[0].clear);
  EXPECT_TRUE(events[1].clear);
  ASSERT_FALSE(events[2].clear);
  EXPECT_TRUE(IsIdrWithParameterSets(*events[2].unit));
  EXPECT_EQ(100u, events[2].unit->timeStamp);
  EXPECT_FALSE(IsIdrWithParameterSets(*events[3].unit));
  EXPECT_EQ(101u, events[3].unit->timeStamp);
  EXPECT_EQ(102u, events[4].unit->timeStamp);
}

TEST_F(EncoderTest, KeyFrameRequestClearsThePusherQueueBeforeTheKeyFrame) {
  RecordingPusherQueue pusher;
  KelMediaVideoEncoder encoder;
  encoder.SetListener(&pusher);
  ASSERT_TRUE(encoder.Start());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(encoder.PushFrame(I420Picture(640, 360, i, i)));
  ASSERT_TRUE(pusher.WaitForPushes(3));
  const size_t before = pusher.Events().size();

  LogCapture cap;
  encoder.RequestKeyFrame();
  ASSERT_TRUE(encoder.PushFrame(I420Picture(640, 360, 3, 3)));
  ASSERT_TRUE(encoder.PushFrame(I420Picture(640, 360, 4, 4)));
  ASSERT_TRUE(pusher.WaitForPushes(5));
  encoder.Stop();

  auto events = pusher.Events();
  ASSERT_EQ(before + 3, events.size());
  EXPECT_TRUE(events[before].clear);
  ASSERT_FALSE(events[before + 1].clear);
  EXPECT_TRUE(IsIdrWithParameterSets(*events[before + 1].unit));
  EXPECT_EQ(3u, events[before + 1].unit->timeStamp);
  EXPECT_FALSE(IsIdrWithParameterSets(*events[before + 2].unit));
  EXPECT_FALSE(encoder.KeyFrameRequested());
  EXPECT_EQ(1, cap.Count("RequestKeyFrame", 1));
  EXPECT_EQ(1, cap.Count("ClearFrames end", 1));
}

TEST_F(EncoderTest, FactorChangeRebuildsWithoutTouchingTheLimits) {
  RecordingPusherQueue pusher;
  KelMediaVideoEncoder encoder;
  encoder.SetListener(&pusher);
  ASSERT_TRUE(encoder.Start());
  ASSERT_TRUE(encoder.PushFrame(I420Picture(1280, 720, 0, 0)));
  ASSERT_TRUE(pusher.WaitForPushes(1));
  const size_t limitCalls = CtcpController::GetInstance().LimitCalls().size();
  const size_t before = pusher.Events().size();

  LogCapture cap;
  encoder.SetBitRate(0.5);
  ASSERT_TRUE(encoder.PushFrame(I420Picture(1280, 720, 1, 33)));
  ASSERT_TRUE(pusher.WaitForPushes(2));
  encoder.Stop();

  EXPECT_EQ(1, cap.Count("bitrate:0.5", 1));
  // The old encoder is reconfigured, then replaced at the new rate.
  EXPECT_EQ(1, cap.Count("reconfig:0", 1));
  EXPECT_EQ(1, cap.Count("Current bitrate is :168.75 m_bitrate: 0.5 frame_width: 1280 "
                         "frame_height: 720,1", 1));
  EXPECT_EQ(limitCalls, CtcpController::GetInstance().LimitCalls().size());
  EXPECT_EQ(1u, CtcpController::GetInstance().StartRates().size());
  auto events = pusher.Events();
  ASSERT_EQ(before + 2, events.size());
  EXPECT_TRUE(events[before].clear);
  EXPECT_EQ(33u, events[before + 1].unit->timeStamp);
}

TEST_F(EncoderTest, SizeChangeClearsAndMovesTheLimits) {
  RecordingPusherQueue pusher;
  KelMediaVideoEncoder encoder;
  encoder.SetListener(&pusher);
  ASSERT_TRUE(encoder.Start());
  ASSERT_TRUE(encoder.PushFrame(I420Picture(1280, 720, 0, 0)));
  ASSERT_TRUE(pusher.WaitForPushes(1));
  const size_t before = pusher.Events().size();
  ASSERT_TRUE(encoder.PushFrame(I420Picture(640, 360, 1, 1)));
  ASSERT_TRUE(pusher.WaitForPushes(2));
  encoder.Stop();
  auto limits = CtcpController::GetInstance().LimitCalls();
  EXPECT_EQ(1350, limits.back().upper);  // 2 * 640 * 360 * 3 / 1024
  EXPECT_EQ(168, limits.back().lower);   // 0.25 * 640 * 360 * 3 / 1024 = 168.75
  EXPECT_EQ(1u, CtcpController::GetInstance().StartRates().size());
  auto events = pusher.Events();
  ASSERT_EQ(before + 2, events.size());
  EXPECT_TRUE(events[before].clear);
  EXPECT_EQ(640, encoder.FrameWidth());
}

TEST_F(EncoderTest, SizeChangedFlagAtTheSameSizeRebuildsTheEncoder) {
  RecordingPusherQueue pusher;
  KelMediaVideoEncoder encoder;
  encoder.SetListener(&pusher);
  ASSERT_TRUE(encoder.Start());
  ASSERT_TRUE(encoder.PushFrame(I420Picture(640, 360, 0, 0)));
  ASSERT_TRUE(encoder.PushFrame(I420Picture(640, 360, 1, 1)));
  ASSERT_TRUE(pusher.WaitForPushes(2));
  const size_t limitCalls = CtcpController::GetInstance().LimitCalls().size();
  const size_t before = pusher.Events().size();

  LogCapture cap;
  auto flagged = I420Picture(640, 360, 2, 2);
  flagged->sizeChanged = true;
  ASSERT_TRUE(encoder.PushFrame(flagged));
  ASSERT_TRUE(pusher.WaitForPushes(3));
  encoder.Stop();
  EXPECT_EQ(1, cap.Count("InitEncoder Rotate return : success,640,360", 2));
  EXPECT_EQ(limitCalls + 1, CtcpController::GetInstance().LimitCalls().size());
  // No queue clear on this path; the fresh encoder starts with an IDR.
  auto events = pusher.Events();
  ASSERT_EQ(before + 1, events.size());
  EXPECT_TRUE(IsIdrWithParameterSets(*events[before].unit));
}

TEST_F(EncoderTest, EmptyPicturesAreDroppedAndTheNextOneEncodes) {
  RecordingPusherQueue pusher;
  LogCapture cap;
  KelMediaVideoEncoder encoder;
  encoder.SetListener(&pusher);
  ASSERT_TRUE(encoder.Start());
  // No size at all (the transcoder before a server size), then a size with no bytes.
  auto noSize = std::make_shared<VideoCapFrame>();
  auto noBytes = std::make_shared<VideoCapFrame>(nullptr, 0, 1280, 720, -1, false, 5);
  auto shortBuffer = std::make_shared<VideoCapFrame>(nullptr, 1000, 1280, 720, -1, false, 6);
  ASSERT_TRUE(encoder.PushFrame(noSize));
  ASSERT_TRUE(encoder.PushFrame(noBytes));
  ASSERT_TRUE(encoder.PushFrame(I420Picture(320, 240, 0, 9)));
  ASSERT_TRUE(encoder.PushFrame(shortBuffer));
  ASSERT_TRUE(encoder.PushFrame(I420Picture(320, 240, 1, 10)));
  ASSERT_TRUE(pusher.WaitForPushes(2));
  encoder.Stop();
  EXPECT_EQ(3, cap.Count("InitEncoder failed end encoder ", 1));
  auto events = pusher.Events();
  std::vector<uint32_t> stamps;
  for (const auto& e : events)
    if (!e.clear) stamps.push_back(e.unit->timeStamp);
  EXPECT_EQ((std::vector<uint32_t>{9, 10}), stamps);
  EXPECT_TRUE(IsIdrWithParameterSets(*events[events.size() - 2].unit));
}

// A picture x264 cannot open after a working one must not leave the stage
// stuck: the next picture of the old size opens a fresh encoder and encodes.
TEST_F(EncoderTest, PictureThatCannotOpenDoesNotStopLaterEncodes) {
  struct BadCase {
    const char* what;
    std::shared_ptr<VideoCapFrame> picture;
  };
  const BadCase cases[] = {
      {"no size", std::make_shared<VideoCapFrame>()},
      {"zero height", std::make_shared<VideoCapFrame>(nullptr, 0, 320, 0, -1, false, 2)},
      {"odd size x264 refuses", I420Picture(321, 241, 0, 2)},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPusherQueue pusher;
    LogCapture cap;
    KelMediaVideoEncoder encoder;
    encoder.SetListener(&pusher);
    ASSERT_TRUE(encoder.Start());
    ASSERT_TRUE(encoder.PushFrame(I420Picture(320, 240, 0, 1)));
    ASSERT_TRUE(encoder.PushFrame(c.picture));
    ASSERT_TRUE(encoder.PushFrame(I420Picture(320, 240, 1, 3)));
    ASSERT_TRUE(encoder.PushFrame(I420Picture(320, 240, 2, 4)));
    EXPECT_TRUE(pusher.WaitForPushes(3));
    encoder.Stop();
    EXPECT_EQ(1, cap.Count("InitEncoder failed end encoder ", 1));
    std::vector<std::shared_ptr<VideoEncodedFrame>> units;
    for (const auto& e : pusher.Events())
      if (!e.clear) units.push_back(e.unit);
    ASSERT_EQ(3u, units.size());
    EXPECT_EQ(3u, units[1]->timeStamp);
    EXPECT_EQ(4u, units[2]->timeStamp);
    // The re-opened encoder starts a new stream the receiver can join.
    EXPECT_TRUE(IsIdrWithParameterSets(*units[1]));
    EXPECT_EQ(320, encoder.FrameWidth());
  }
}

// A moving pattern with a block of fresh noise: asks for more bits than the
// rate allows, so the rate control decides the output's size.
std::shared_ptr<VideoCapFrame> DemandingPicture(int width, int height, int index, uint32_t stamp) {
  auto f = I420Picture(width, height, 0, stamp);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      f->data[y * width + x] = static_cast<uint8_t>((x + 3 * index) ^ y);
  uint32_t r = static_cast<uint32_t>(index) * 2654435761u + 1;
  const int left = (index * 8) % (width - width / 4);
  for (int y = height / 4; y < height / 2; ++y)
    for (int x = left; x < left + width / 4; ++x) {
      r ^= r << 13;
      r ^= r >> 17;
      r ^= r << 5;
      f->data[y * width + x] = static_cast<uint8_t>(r);
    }
  return f;
}

// The rate asked of x264 is per second of the pictures' stamps whatever the
// frame rate, with the receiver's rate known or not (30 then, and the stamps
// correct it), across the 32-bit stamp's wrap too. A budget per picture at a
// fixed 30 fps gives 0.7 and 2.0 times the rate at 20 and 60 fps.
TEST_F(EncoderTest, RateHoldsPerSecondAtEveryFrameRate) {
  constexpr int w = 640, h = 360, kSeconds = 4;
  const double target = KelMediaVideoEncoder::BitrateFor(w, h, 1.0);  // 84.4 kbit/s
  struct Case {
    int fps;
    int desired;  // 0: not known
  };
  for (const Case c : {Case{20, 20}, Case{60, 60}, Case{20, 0}, Case{60, 0}}) {
    const int fps = c.fps;
    SCOPED_TRACE(testing::Message() << fps << " fps, desired " << c.desired);
    RecordingPusherQueue pusher;
    KelMediaVideoEncoder encoder;
    encoder.SetNominalFps(c.desired);
    EXPECT_EQ(c.desired > 0 ? c.desired : 30, encoder.NominalFps());
    encoder.SetListener(&pusher);
    ASSERT_TRUE(encoder.Start());
    const uint32_t first = 0xFFFFFFFFu - 1500;
    for (int i = 0; i < fps * kSeconds; ++i) {
      const uint32_t stamp = first + static_cast<uint32_t>(i * 1000 / fps);
      ASSERT_TRUE(encoder.PushFrame(DemandingPicture(w, h, i, stamp)));
    }
    ASSERT_TRUE(pusher.WaitForPushes(fps * kSeconds, 60000));
    encoder.Stop();
    uint64_t bytes = 0;
    for (const auto& e : pusher.Events())
      if (!e.clear) bytes += static_cast<uint64_t>(e.unit->size);
    const double kbps = static_cast<double>(bytes) * 8 / 1000 / kSeconds;
    EXPECT_GT(kbps, target * 0.75);
    EXPECT_LT(kbps, target * 1.35);
  }
}

TEST(X264Encoder, SetParamChecksEveryRange) {
  X264Encoder encoder;
  S_IKelH264EncoderParam good;
  good.height = 720;
  good.width = 1280;
  good.bitrate = 337.5;
  good.speedPreset = 2;
  good.threads = 8;
  ASSERT_EQ(IKELH264ENC_RET_SUCCESS, encoder.SetParam(good));

  auto bad = [&](auto change) {
    S_IKelH264EncoderParam p = good;
    change(p);
    return encoder.SetParam(p);
  };
  EXPECT_EQ(IKELH264ENC_RET_INVALID_PARAM, bad([](auto& p) { p.height = 0; }));
  EXPECT_EQ(IKELH264ENC_RET_INVALID_PARAM, bad([](auto& p) { p.width = -4; }));
  EXPECT_EQ(IKELH264ENC_RET_INVALID_PARAM, bad([](auto& p) { p.frameRate = 0; }));
  EXPECT_EQ(IKELH264ENC_RET_INVALID_PARAM, bad([](auto& p) { p.bitrate = 0.0; }));
  EXPECT_EQ(IKELH264ENC_RET_INVALID_PARAM, bad([](auto& p) { p.speedPreset = 3; }));
  EXPECT_EQ(IKELH264ENC_RET_INVALID_PARAM, bad([](auto& p) { p.tune = 2; }));
  EXPECT_EQ(IKELH264ENC_RET_INVALID_PARAM, bad([](auto& p) { p.profile = 4; }));
  EXPECT_EQ(IKELH264ENC_RET_INVALID_PARAM, bad([](auto& p) { p.threads = 9; }));
  EXPECT_EQ(IKELH264ENC_RET_SUCCESS, bad([](auto& p) { p.keyFrameInterval = -7; }));
  EXPECT_EQ(1280, encoder.m_param.width);
  EXPECT_EQ(-7, encoder.m_param.keyFrameInterval);

  unsigned char* units[8] = {};
  unsigned int sizes[8] = {};
  auto picture = I420Picture(1280, 720, 0, 0);
  unsigned char* planes[3] = {picture->data, picture->data + 1280 * 720,
                              picture->data + 1280 * 720 * 5 / 4};
  EXPECT_EQ(IKELH264ENC_RET_NOT_OPEN, encoder.RequestEncodedFrame(planes, units, sizes, true));
  EXPECT_EQ(-1, encoder.ReConfig());
}

TEST(X264Encoder, ForcedKeyFrameIsAnIdrWithParameterSets) {
  X264Encoder encoder;
  encoder.m_param.width = 640;
  encoder.m_param.height = 360;
  encoder.m_param.bitrate = 500;
  ASSERT_EQ(IKELH264ENC_RET_SUCCESS, encoder.Open());
  for (int i = 0; i < 6; ++i) {
    auto picture = I420Picture(640, 360, i, 0);
    unsigned char* units[8] = {};
    unsigned int sizes[8] = {};
    const bool force = i == 4;
    ASSERT_EQ(IKELH264ENC_RET_SUCCESS,
              encoder.RequestEncodedFrame(picture->data, units, sizes, force));
    ASSERT_NE(nullptr, units[0]);
    EXPECT_EQ(nullptr, units[1]);
    VideoEncodedFrame unit;
    unit.data = units[0];
    unit.size = static_cast<int32_t>(sizes[0]);
    const bool key = i == 0 || force;
    EXPECT_EQ(key, IsIdrWithParameterSets(unit)) << "picture " << i;
    EXPECT_EQ(key, encoder.LastWasKeyFrame()) << "picture " << i;
  }
  // A new rate applies to the open codec.
  encoder.m_param.bitrate = 250;
  EXPECT_EQ(0, encoder.ReConfig());
  EXPECT_EQ(250, encoder.OpenedBitrateKbps());
}

}  // namespace
