// Session identifiers, the renderer's BYOD mode with a recording camera
// connection, and the microphone receiver's failure counting.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <thread>

#include "byod/ByodClient.h"
#include "byod/KelMediaAudioByodPusher.h"
#include "platform/com/KelGuid.h"
#include "platform/net/SocketBuilder.h"
#include "receiving/KelVideoStreamRenderer.h"
#include "support/LogCapture.h"
#include "support/PatternReader.h"
#include "tests/byod/ByodTestSupport.h"

using namespace kelcast;

namespace {

TEST(SessionId, FormatOfTheGuid) {
  GUID g{};
  g.Data1 = 0x0A1B2C3D;
  g.Data2 = 0x4E5F;
  g.Data3 = 0xABCD;
  const uint8_t tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::memcpy(g.Data4, tail, 8);
  EXPECT_EQ(ByodClient::FormatSessionId(g), "0A1B2C3D4E5Fabcd0123456789ABCDEF");
  GUID zero{};
  EXPECT_EQ(ByodClient::FormatSessionId(zero), std::string(32, '0'));
}

TEST(SessionId, RandomGuidsAreDistinctAndAlways32Characters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    const std::string id = ByodClient::FormatSessionId(g);
    ASSERT_EQ(id.size(), 32u);
    for (size_t k = 0; k < 32; ++k) {
      ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(id[k])));
      if (k >= 12 && k < 16) {
        EXPECT_FALSE(std::isupper(static_cast<unsigned char>(id[k]))) << id;
      } else {
        EXPECT_FALSE(std::islower(static_cast<unsigned char>(id[k]))) << id;
      }
    }
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_LT(CoCreateGuid(nullptr), 0);  // refused: a failure HRESULT (which one is the system's)
}

// Records what the renderer hands the camera; copies the planes it is given.
class RecordingCamera : public IKelCameraDriverConnection {
 public:
  struct Picture {
    int width, height;
    int strides[3];
    std::vector<uint8_t> y, u, v;
  };
  explicit RecordingCamera(bool connects, int acceptFirst = 1 << 30)
      : connects_(connects), acceptFirst_(acceptFirst) {}
  bool ConnectToDriver() override { return connects_; }
  bool SetData(unsigned char* y, int ys, unsigned char* u, int us, unsigned char* v, int vs, int w,
               int h) override {
    Picture p{w, h, {ys, us, vs}, {}, {}, {}};
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int r = 0; r < h; ++r) p.y.insert(p.y.end(), y + r * ys, y + r * ys + w);
    for (int r = 0; r < ch; ++r) p.u.insert(p.u.end(), u + r * us, u + r * us + cw);
    for (int r = 0; r < ch; ++r) p.v.insert(p.v.end(), v + r * vs, v + r * vs + cw);
    std::lock_guard<std::mutex> lock(mutex);
    pictures.push_back(std::move(p));
    return static_cast<int>(pictures.size()) <= acceptFirst_;
  }
  void Release() override { released = true; }
  std::mutex mutex;
  std::vector<Picture> pictures;
  std::atomic<bool> released{false};

 private:
  bool connects_;
  int acceptFirst_;
};

struct RendererCase {
  int passThrough;
  int width, height;
};

class ByodRenderer : public testing::TestWithParam<RendererCase> {};

// One preview per picture and none of slot 16; the camera gets the same
// image, in the decoder's planes or packed (odd sizes: (W+1)/2 chroma).
TEST_P(ByodRenderer, PreviewAndCameraGetTheSameImage) {
  const RendererCase c = GetParam();
  RecordingHostClient client{ReadPatternPicture};
  EXPECT_CALL(client, OnRenderFrame).Times(0);
  auto camera = std::make_unique<RecordingCamera>(true);
  RecordingCamera* cam = camera.get();
  auto renderer = std::make_shared<KelVideoStreamRenderer>();
  renderer->SetDirectFrames(c.passThrough);
  renderer->SetByodData(std::move(camera));
  EXPECT_TRUE(renderer->CameraConnected());
  renderer->SetClient(&client);
  ASSERT_TRUE(renderer->Start());
  for (int n = 0; n < 4; ++n) ASSERT_TRUE(renderer->PushFrame(byod_test::PatternPicture(n + 5, c.width, c.height)));
  ASSERT_TRUE(client.WaitForPreviews(4));
  renderer->Stop();
  const auto previews = client.Previews();
  ASSERT_EQ(previews.size(), 4u);
  std::unique_lock<std::mutex> lock(cam->mutex);
  ASSERT_EQ(cam->pictures.size(), 4u);
  const int cw = (c.width + 1) / 2;
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(previews[n].number, n + 5);
    EXPECT_EQ(previews[n].difference, 0.0);
    const auto& p = cam->pictures[n];
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    if (c.passThrough == 0) {
      EXPECT_EQ(p.strides[0], c.width);
      EXPECT_EQ(p.strides[1], cw);
      EXPECT_EQ(p.strides[2], cw);
    } else {
      EXPECT_GT(p.strides[0], c.width);  // the decoder's wider lines
    }
    unsigned char* planes[3] = {const_cast<uint8_t*>(p.y.data()), const_cast<uint8_t*>(p.u.data()),
                                const_cast<uint8_t*>(p.v.data())};
    int strides[3] = {c.width, cw, cw};
    EXPECT_EQ(ReverseScreenPattern::MeanDifference(n + 5, c.width, c.height, planes, strides), 0.0);
  }
  lock.unlock();
  renderer.reset();  // destroys the camera
}

INSTANTIATE_TEST_SUITE_P(Modes, ByodRenderer,
                         testing::Values(RendererCase{1, 202, 100}, RendererCase{0, 202, 100},
                                         RendererCase{0, 201, 99}, RendererCase{0, 65, 67}));

// ASan watches the packed block: an odd picture packed after a larger one
// and on its own, nothing written past W*H + 2*CW*CH (the vector's end).
TEST(ByodRendererLog, LinesOncePerRunAndNoCameraMeansPreviewOnly) {
  LogCapture log;
  RecordingHostClient client{ReadPatternPicture};
  auto refusing = std::make_unique<RecordingCamera>(true, 1);
  auto renderer = std::make_shared<KelVideoStreamRenderer>();
  renderer->SetByodData(std::move(refusing));
  renderer->SetClient(&client);
  ASSERT_TRUE(renderer->Start());
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(renderer->PushFrame(byod_test::PatternPicture(n, 64, 64)));
  ASSERT_TRUE(client.WaitForPreviews(5));
  renderer->Stop();
  EXPECT_EQ(log.Count("SetByodData first"), 1);
  EXPECT_EQ(log.Count("need to disconect byod"), 1);
  // A new run logs each once more.
  ASSERT_TRUE(renderer->Start());
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(renderer->PushFrame(byod_test::PatternPicture(n, 64, 64)));
  ASSERT_TRUE(client.WaitForPreviews(8));
  renderer->Stop();
  EXPECT_EQ(log.Count("SetByodData first"), 2);
  EXPECT_EQ(log.Count("need to disconect byod"), 2);

  RecordingHostClient second{ReadPatternPicture};
  auto absent = std::make_unique<RecordingCamera>(false);
  RecordingCamera* cam = absent.get();
  auto previewOnly = std::make_shared<KelVideoStreamRenderer>();
  previewOnly->SetByodData(std::move(absent));
  EXPECT_FALSE(previewOnly->CameraConnected());
  previewOnly->SetClient(&second);
  ASSERT_TRUE(previewOnly->Start());
  ASSERT_TRUE(previewOnly->PushFrame(byod_test::PatternPicture(3, 64, 64)));
  ASSERT_TRUE(second.WaitForPreviews(1));
  previewOnly->Stop();
  EXPECT_TRUE(cam->pictures.empty());
  previewOnly.reset();
}

// The failure count is never reset by a successful receive, and more than
// 200 failures end the worker.
TEST(AudioByodPusher, FailuresAreCountedAcrossSuccessesAndEndTheWorker) {
  uint16_t port = 0;
  SOCKET listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
  ASSERT_NE(listener, INVALID_SOCKET);
  auto sink = std::make_shared<IKelMediaStreamListener<std::shared_ptr<SharedData>>>();
  KelMediaAudioByodPusher::SetReceiveTimeoutForTesting(20);
  KelMediaAudioByodPusher pusher(port, nullptr, "127.0.0.1", nullptr, sink);
  pusher.byodMode = true;
  ASSERT_TRUE(pusher.ConnectServer());
  SOCKET device = SocketBuilder::AcceptWithin(listener, 3000);
  ASSERT_NE(device, INVALID_SOCKET);
  ASSERT_TRUE(pusher.Start());
  // Silence (time-outs), then data, then silence again.
  for (int i = 0; i < 200 && pusher.Failures() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int before = pusher.Failures();
  ASSERT_GE(before, 5);
  const char bytes[] = "abcd";
  SocketSend(device, bytes, 4, 0);
  std::shared_ptr<SharedData> chunk;
  ASSERT_TRUE(sink->PopFrame(chunk));
  EXPECT_EQ(chunk->size, 4);
  EXPECT_GE(pusher.Failures(), before);  // not reset
  // Closed by the device: immediate failures, 25 ms apart, end it.
  closesocket(device);
  // About 5 s; the bound leaves room for a sanitizer build on a loaded machine.
  for (int i = 0; i < 600 && !pusher.Finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(pusher.Finished());
  EXPECT_EQ(pusher.Failures(), 201);
  pusher.Stop();
  closesocket(listener);
  KelMediaAudioByodPusher::SetReceiveTimeoutForTesting(0);
}

}  // namespace
