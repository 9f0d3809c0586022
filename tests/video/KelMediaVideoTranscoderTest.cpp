// Transcoder: fit table, colour, rotation and the worker hand-off.
#include <gtest/gtest.h>

#include <libyuv/convert_argb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "support/LogCapture.h"
#include "video/KelMediaVideoTranscoder.h"

using namespace kelcast;

namespace {

struct Bgra {
  uint8_t b, g, r, a;
};

constexpr Bgra kRed{0, 0, 255, 255};
constexpr Bgra kBlue{255, 0, 0, 255};
constexpr Bgra kGreen{0, 200, 0, 255};

// A width x height picture; rows above `split` get `top`, the rest `bottom`.
std::shared_ptr<VideoCapFrame> Picture(int width, int height, Bgra top, Bgra bottom, int split,
                                       int rotation = -1, uint32_t stamp = 7) {
  auto f = std::make_shared<VideoCapFrame>(nullptr, width * height * 4, width, height, rotation,
                                           false, stamp);
  for (int y = 0; y < height; ++y) {
    const Bgra c = y < split ? top : bottom;
    auto* row = reinterpret_cast<Bgra*>(f->data + static_cast<size_t>(y) * width * 4);
    for (int x = 0; x < width; ++x) row[x] = c;
  }
  return f;
}

std::shared_ptr<VideoCapFrame> Solid(int width, int height, Bgra c, int rotation = -1) {
  return Picture(width, height, c, c, height, rotation);
}

// Colour of pixel (x, y) of an I420 output frame, back in B,G,R,A.
Bgra PixelAt(const VideoCapFrame& f, int x, int y) {
  const int w = f.width, h = f.height;
  std::vector<uint8_t> argb(static_cast<size_t>(w) * h * 4);
  const uint8_t* yPlane = f.data;
  const uint8_t* u = yPlane + w * h;
  const uint8_t* v = yPlane + w * h * 5 / 4;
  libyuv::I420ToARGB(yPlane, w, u, w / 2, v, w / 2, argb.data(), w * 4, w, h);
  Bgra out;
  std::memcpy(&out, argb.data() + (static_cast<size_t>(y) * w + x) * 4, 4);
  return out;
}

void ExpectNear(Bgra want, Bgra got, const char* where) {
  EXPECT_NEAR(want.r, got.r, 12) << where;
  EXPECT_NEAR(want.g, got.g, 12) << where;
  EXPECT_NEAR(want.b, got.b, 12) << where;
}

struct FitCase {
  const char* name;
  int width, height, rotation;
  int serverWidth, serverHeight;
  int outWidth, outHeight;
};

class TranscoderFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(TranscoderFit, GivesTheVisibleSizeAndLayout) {
  const FitCase c = GetParam();
  KelMediaVideoTranscoder::ResetFitCache();
  KelMediaVideoTranscoder t;
  t.SetServerDisplaySize(c.serverWidth, c.serverHeight);
  auto in = Solid(c.width, c.height, kGreen, c.rotation);
  in->sizeChanged = true;
  // Twice: the second picture goes through the cached fit.
  for (int pass = 0; pass < 2; ++pass) {
    auto out = t.Convert(*in);
    ASSERT_TRUE(out);
    EXPECT_EQ(c.outWidth, out->width) << "pass " << pass;
    EXPECT_EQ(c.outHeight, out->height) << "pass " << pass;
    EXPECT_EQ(c.outWidth * c.outHeight * 3 / 2, out->size);
    EXPECT_EQ(c.rotation, out->rotation);
    EXPECT_TRUE(out->sizeChanged);
    EXPECT_EQ(7u, out->timeStamp);
    ExpectNear(kGreen, PixelAt(*out, c.outWidth / 2, c.outHeight / 2), c.name);
    ExpectNear(kGreen, PixelAt(*out, c.outWidth - 1, c.outHeight - 1), c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TranscoderFit,
    ::testing::Values(FitCase{"1080p_to_720p", 1920, 1080, -1, 1280, 720, 1280, 720},
                      FitCase{"fits_unscaled", 1920, 1080, -1, 1920, 1200, 1920, 1080},
                      FitCase{"1366x768_to_1024x600", 1366, 768, -1, 1024, 600, 1024, 572},
                      FitCase{"rotated_portrait", 1080, 1920, 90, 1280, 720, 1280, 720},
                      FitCase{"rotated_portrait_narrow_server", 1080, 1920, 270, 1024, 600, 1024,
                              576},
                      FitCase{"portrait", 1080, 1920, -1, 1920, 1080, 604, 1080},
                      FitCase{"small_is_not_enlarged", 640, 360, -1, 1920, 1080, 640, 360},
                      // Windows come in any size; x264 takes even sides only.
                      FitCase{"odd_window", 1001, 601, -1, 1920, 1080, 1000, 600},
                      FitCase{"odd_portrait_window", 601, 900, -1, 1920, 1080, 600, 900},
                      FitCase{"odd_turned_window", 601, 1001, 90, 1920, 1080, 1000, 600},
                      // The forced portrait height follows an odd server height.
                      FitCase{"portrait_odd_server_height", 1080, 1920, -1, 1920, 1081, 608,
                              1080}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// Odd pictures: the chroma planes of an odd side are (side + 1) / 2 wide, and
// a red strip along the right edge must come out where the rotation puts it,
// with the rest blue, not smeared into the next chroma row or the V plane.
enum class Edge { kRight, kBottom, kLeft, kTop };

struct OddCase {
  const char* name;
  int width, height, rotation;
  int outWidth, outHeight;
  Edge red;
};

class TranscoderOddSize : public ::testing::TestWithParam<OddCase> {};

TEST_P(TranscoderOddSize, KeepsTheColoursOfTheLastColumn) {
  const OddCase c = GetParam();
  KelMediaVideoTranscoder::ResetFitCache();
  KelMediaVideoTranscoder t;
  t.SetServerDisplaySize(1920, 1080);
  auto in = Solid(c.width, c.height, kBlue, c.rotation);
  for (int y = 0; y < c.height; ++y) {
    auto* row = reinterpret_cast<Bgra*>(in->data + static_cast<size_t>(y) * c.width * 4);
    for (int x = c.width - 3; x < c.width; ++x) row[x] = kRed;
  }
  auto out = t.Convert(*in);
  ASSERT_TRUE(out);
  ASSERT_EQ(c.outWidth, out->width);
  ASSERT_EQ(c.outHeight, out->height);
  ASSERT_EQ(c.outWidth * c.outHeight * 3 / 2, out->size);

  const int w = out->width, h = out->height;
  // Three points along the red edge (both ends and the middle), three along
  // the opposite edge and the centre in blue.
  struct Point {
    int x, y;
  };
  auto along = [&](Edge e, int i) -> Point {  // i = 0, 1, 2: start, middle, end
    const int x = (w - 1) * i / 2, y = (h - 1) * i / 2;
    switch (e) {
      case Edge::kRight: return {w - 1, y};
      case Edge::kLeft: return {0, y};
      case Edge::kBottom: return {x, h - 1};
      case Edge::kTop: return {x, 0};
    }
    return {0, 0};
  };
  const Edge opposite[] = {Edge::kLeft, Edge::kTop, Edge::kRight, Edge::kBottom};
  for (int i = 0; i < 3; ++i) {
    const Point r = along(c.red, i);
    const Point b = along(opposite[static_cast<int>(c.red)], i);
    SCOPED_TRACE(testing::Message() << c.name << " red (" << r.x << "," << r.y << ") blue ("
                                    << b.x << "," << b.y << ")");
    ExpectNear(kRed, PixelAt(*out, r.x, r.y), "red edge");
    ExpectNear(kBlue, PixelAt(*out, b.x, b.y), "opposite edge");
  }
  ExpectNear(kBlue, PixelAt(*out, w / 2, h / 2), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TranscoderOddSize,
    ::testing::Values(OddCase{"odd_both", 101, 61, -1, 100, 60, Edge::kRight},
                      OddCase{"odd_width", 101, 60, -1, 100, 60, Edge::kRight},
                      OddCase{"odd_portrait", 61, 101, -1, 60, 100, Edge::kRight},
                      OddCase{"turned_90", 61, 101, 90, 100, 60, Edge::kBottom},
                      OddCase{"turned_180", 101, 61, 180, 100, 60, Edge::kLeft},
                      OddCase{"turned_270", 61, 101, 270, 100, 60, Edge::kTop}),
    [](const ::testing::TestParamInfo<OddCase>& info) { return std::string(info.param.name); });

TEST(Transcoder, ExactSizeOf720pOutput) {
  KelMediaVideoTranscoder::ResetFitCache();
  KelMediaVideoTranscoder t;
  t.SetServerDisplaySize(1280, 720);
  auto out = t.Convert(*Solid(1920, 1080, kRed));
  ASSERT_TRUE(out);
  EXPECT_EQ(1382400, out->size);
  ExpectNear(kRed, PixelAt(*out, 0, 0), "corner");
}

TEST(Transcoder, RotationTurnsThePictureClockwise) {
  KelMediaVideoTranscoder::ResetFitCache();
  KelMediaVideoTranscoder t;
  t.SetServerDisplaySize(1280, 720);
  // Top half red, bottom half blue; turned by 90 the top ends on the right.
  auto out = t.Convert(*Picture(1080, 1920, kRed, kBlue, 960, 90));
  ASSERT_TRUE(out);
  ASSERT_EQ(1280, out->width);
  ASSERT_EQ(720, out->height);
  ExpectNear(kBlue, PixelAt(*out, 60, 360), "left");
  ExpectNear(kRed, PixelAt(*out, 1220, 360), "right");

  // 180: the top half ends at the bottom.
  KelMediaVideoTranscoder::ResetFitCache();
  auto flipped = t.Convert(*Picture(1280, 720, kRed, kBlue, 360, 180));
  ASSERT_TRUE(flipped);
  ExpectNear(kBlue, PixelAt(*flipped, 640, 40), "top");
  ExpectNear(kRed, PixelAt(*flipped, 640, 680), "bottom");
}

TEST(Transcoder, UnsetServerSizeIsIgnoredAndGivesEmptyPictures) {
  KelMediaVideoTranscoder::ResetFitCache();
  KelMediaVideoTranscoder t;
  {
    LogCapture cap;
    t.SetServerDisplaySize(0, 720);
    EXPECT_EQ(1, cap.Count("unset width: 0, height: 720,visible width: 0,visible height: 0", 1));
  }
  // No server size yet: the frame passed on is empty, for the encoder to skip.
  auto out = t.Convert(*Solid(640, 480, kRed));
  ASSERT_TRUE(out);
  EXPECT_EQ(0, out->size);
  EXPECT_EQ(nullptr, out->data);

  t.SetServerDisplaySize(1280, 720);
  {
    LogCapture cap;
    t.SetServerDisplaySize(-1, 5);
    EXPECT_EQ(1, cap.Count("unset width: -1, height: 5,visible width: 1280,visible height: 720", 1));
  }
  EXPECT_EQ(1280, t.ServerWidth());
  EXPECT_EQ(720, t.ServerHeight());
}

TEST(Transcoder, RefusesAPictureSmallerThanItsSize) {
  KelMediaVideoTranscoder t;
  t.SetServerDisplaySize(1280, 720);
  VideoCapFrame tooSmall(nullptr, 100, 640, 480, -1, false, 0);
  LogCapture cap;
  EXPECT_EQ(nullptr, t.Convert(tooSmall));
  EXPECT_EQ(1, cap.Count("Transcoder frame too small", 2));
}

// Output side: records what the worker pushes.
class RecordingEncoderQueue : public IKelMediaVideoTranscoderListener {
 public:
  bool PushFrame(const std::shared_ptr<VideoCapFrame>& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
    changed_.notify_all();
    return true;
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_.size() >= n; });
  }
  std::vector<std::shared_ptr<VideoCapFrame>> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<VideoCapFrame>> frames_;
};

TEST(Transcoder, WorkerResetsTheCacheAndFollowsTheServerSize) {
  RecordingEncoderQueue encoder;
  LogCapture cap;
  {
    KelMediaVideoTranscoder t;
    t.SetListener(&encoder);
    t.SetServerDisplaySize(1280, 720);
    // A cache left by another transcoder must not decide this one's fit:
    // without the reset the first landscape picture would keep t's 0 x 0.
    KelMediaVideoTranscoder other;
    other.SetServerDisplaySize(1280, 720);
    ASSERT_TRUE(other.Convert(*Solid(1920, 1080, kRed)));
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.PushFrame(Solid(1920, 1080, kBlue)));
    ASSERT_TRUE(encoder.WaitFor(1));
    // The portrait case: 604 x 1080 first, and again through the forced scale.
    t.SetServerDisplaySize(1920, 1080);
    ASSERT_TRUE(t.PushFrame(Solid(1080, 1920, kRed)));
    ASSERT_TRUE(t.PushFrame(Solid(1080, 1920, kRed)));
    ASSERT_TRUE(encoder.WaitFor(3));
  }
  auto frames = encoder.Frames();
  ASSERT_EQ(3u, frames.size());
  EXPECT_EQ(1280, frames[0]->width);
  EXPECT_EQ(720, frames[0]->height);
  ExpectNear(kBlue, PixelAt(*frames[0], 640, 360), "blue");
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(604, frames[i]->width);
    EXPECT_EQ(1080, frames[i]->height);
    ExpectNear(kRed, PixelAt(*frames[i], 302, 540), "red");
  }
  EXPECT_EQ(1, cap.Count("VideoTranscoder thread start", 1));
  EXPECT_EQ(1, cap.Count("VideoTranscoder thread end", 1));
}

}  // namespace
