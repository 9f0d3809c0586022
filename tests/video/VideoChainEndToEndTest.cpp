// Transcoder, encoder and pusher against the receiver emulator's video port:
// every picture pushed comes out decoded by FFmpeg with its time stamp, and
// FFmpeg's own demuxer and decoder count the same pictures in the recorded
// elementary stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DecodedPictureCount.h"
#include "VideoTestSupport.h"
#include "congestion/CtcpController.h"
#include "frame/MediaClock.h"
#include "platform/net/SocketBuilder.h"
#include "support/LogCapture.h"
#include "support/MockPlayClient.h"
#include "tools/receiver/VideoStreamReceiver.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"
#include "video/KelMediaVideoTranscoder.h"

using namespace kelcast;

namespace {

// The parameter chooses the long or short unit header. The choice lives in the CtcpController
// singleton, so it is reset on both sides of a test; otherwise the long-header run would leak into
// whatever runs next in the process.
class VideoChainEndToEnd : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { CtcpController::GetInstance().Reset(); }
  void TearDown() override { CtcpController::GetInstance().Reset(); }
};

// Transcoder, encoder and pusher wired to a receiver port and started,
// downstream first, so that each stage outlives the one feeding it.
struct StartedChain {
  StartedChain(uint16_t port, IKelMediaStreamPlayClient* client, int serverWidth,
               int serverHeight)
      : pusher(port, LoopbackAddress(), client) {
    encoder.SetListener(&pusher);
    transcoder.SetListener(&encoder);
    transcoder.SetServerDisplaySize(serverWidth, serverHeight);
    // Starting stops at the first stage that fails, and `started` then stays false, so tests check
    // it before pushing.
    started = pusher.Start() && encoder.Start() && transcoder.Start();
  }
  // The port in this address is 0 because the pusher takes its port as a separate argument. The
  // bytes are copied into a real sockaddr, which has the same size as sockaddr_in, instead of
  // casting the pointer.
  static sockaddr LoopbackAddress() {
    sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
    sockaddr address;
    std::memcpy(&address, &a, sizeof address);
    return address;
  }

  // The order of these members matters: they are destroyed in reverse, transcoder first and pusher
  // last, so no stage is left pushing into a listener that is already gone.
  KelMediaVideoPusher pusher;
  KelMediaVideoEncoder encoder;
  KelMediaVideoTranscoder transcoder;
  bool started = false;
};

TEST_P(VideoChainEndToEnd, EveryPictureIsDecodedWithItsTimeStamp) {
  const bool longHeader = GetParam();
  // Sender and receiver must agree on the header length, so both are given the same flag, and
  // before the chain starts.
  CtcpController::GetInstance().SetIsSupportCtcp(longHeader);
  // The process id and the header kind keep runs that go on at the same time from writing to one
  // file.
  const std::string dump = ::testing::TempDir() + "video_e2e_" + std::to_string(::getpid()) +
                           (longHeader ? "_long" : "_short") + ".h264";
  std::remove(dump.c_str());

  VideoStreamReceiver receiver(longHeader);
  receiver.SetDumpFile(dump);
  // Port 0 lets the system pick a free port, which the chain then reads with Port().
  ASSERT_TRUE(receiver.Listen(0));

  constexpr int kPictures = 40;
  ::testing::NiceMock<MockPlayClient> client;
  {
    // 1280 x 720 pictures on a 640 x 360 display are halved on both sides, so the sizes checked
    // below also prove that scaling took place.
    StartedChain chain(receiver.Port(), &client, 640, 360);
    ASSERT_TRUE(chain.started);
    for (int i = 0; i < kPictures; ++i)
      ASSERT_TRUE(chain.transcoder.PushFrame(
          videotest::BgraPicture(1280, 720, i, 5000 + static_cast<uint32_t>(i) * 33)));
    // The wait belongs inside the block: leaving it destroys the stages, and with them the
    // connection whose end is awaited next.
    ASSERT_TRUE(receiver.WaitForFrames(kPictures, 30000))
        << "decoded " << receiver.Frames().size();
  }
  ASSERT_TRUE(receiver.WaitForDisconnections(1, 5000));
  receiver.Shutdown();

  const auto frames = receiver.Frames();
  const auto units = receiver.Units();
  ASSERT_EQ(static_cast<size_t>(kPictures), frames.size());
  ASSERT_EQ(static_cast<size_t>(kPictures), units.size());
  for (int i = 0; i < kPictures; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(5000u + static_cast<uint32_t>(i) * 33, frames[i].timeStamp);
    EXPECT_EQ(640, frames[i].width);
    EXPECT_EQ(360, frames[i].height);
    // Equal byte counts at the same index tie each decoded picture to its own unit, so a lost,
    // merged or reordered picture shows up here.
    EXPECT_EQ(units[i].bytes, frames[i].bytes);
    // Only the long header carries a sequence number, counted from 0; with the short one the field
    // stays 0.
    EXPECT_EQ(longHeader ? static_cast<uint32_t>(i) : 0u, units[i].sequence);
  }
  EXPECT_TRUE(frames[0].keyFrame);
  // An H.264 decoder cannot begin without an IDR picture and its parameter sets, so the very first
  // unit must bring them.
  EXPECT_TRUE(units[0].idr && units[0].parameterSets);
  const VideoStreamReceiver::Totals totals = receiver.GetTotals();
  uint64_t bytes = 0;
  for (const auto& u : units) bytes += u.bytes;
  EXPECT_EQ(static_cast<uint64_t>(kPictures), totals.units);
  EXPECT_EQ(bytes, totals.unitBytes);
  EXPECT_EQ(static_cast<uint64_t>(kPictures), totals.frames);
  EXPECT_LE(1u, totals.keyFrames);
  EXPECT_EQ(5000u, totals.firstStamp);
  // For 40 pictures this is 5000 + 39 * 33 = 6287.
  EXPECT_EQ(5000u + (kPictures - 1) * 33, totals.lastStamp);
  EXPECT_EQ(640, totals.lastWidth);
  EXPECT_EQ(0, receiver.DecodeErrors());
  EXPECT_EQ(0, receiver.BadInputs());

  const DecodedPictureCount counted = DecodedPictureCount::OfH264File(dump);
  ASSERT_TRUE(counted.opened) << dump;
  EXPECT_EQ(640, counted.width);
  EXPECT_EQ(360, counted.height);
  EXPECT_EQ(kPictures, counted.pictures);
  EXPECT_EQ(0, counted.errors);
  // A failed ASSERT above returns before this line and leaves the dump on disk.
  std::remove(dump.c_str());
}

INSTANTIATE_TEST_SUITE_P(Headers, VideoChainEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "LongHeader" : "ShortHeader");
                         });

// Windows of any size on a 1920 x 1080 receiver: the chain sends even sides,
// x264 opens once, and the receiver decodes every picture at that size.
struct WindowCase {
  const char* name;
  // The size of the window's pictures, then the size the receiver should decode.
  int width, height;
  int outWidth, outHeight;
};

class VideoChainOddWindow : public ::testing::TestWithParam<WindowCase> {
 protected:
  void SetUp() override { CtcpController::GetInstance().Reset(); }
  void TearDown() override { CtcpController::GetInstance().Reset(); }
};

TEST_P(VideoChainOddWindow, IsEncodedAtAnEvenSize) {
  const WindowCase c = GetParam();
  VideoStreamReceiver receiver(false);
  ASSERT_TRUE(receiver.Listen(0));
  // Set up before the chain so that the encoder's opening lines are caught.
  LogCapture cap;
  constexpr int kPictures = 4;
  ::testing::NiceMock<MockPlayClient> client;
  {
    StartedChain chain(receiver.Port(), &client, 1920, 1080);
    ASSERT_TRUE(chain.started);
    for (int i = 0; i < kPictures; ++i)
      ASSERT_TRUE(chain.transcoder.PushFrame(
          videotest::BgraPicture(c.width, c.height, i, 100 + static_cast<uint32_t>(i) * 33)));
    ASSERT_TRUE(receiver.WaitForFrames(kPictures, 30000))
        << "decoded " << receiver.Frames().size();
  }
  receiver.Shutdown();
  // The wait above has already ensured that there are pictures here, so the loop cannot pass by
  // being empty.
  for (const auto& f : receiver.Frames()) {
    EXPECT_EQ(c.outWidth, f.width);
    EXPECT_EQ(c.outHeight, f.height);
  }
  EXPECT_EQ(0, receiver.DecodeErrors());
  EXPECT_EQ(0, cap.Count("InitEncoder failed"));
  // One success line for four pictures: the encoder was opened for the first and kept for the
  // rest.
  EXPECT_EQ(1, cap.Count("InitEncoder return : success"));
}

// Both windows fit the display, so nothing is scaled down and an odd side only loses one pixel:
// 1001 x 601 becomes 1000 x 600, while in 601 x 900 the even height stays.
INSTANTIATE_TEST_SUITE_P(
    Sizes, VideoChainOddWindow,
    ::testing::Values(WindowCase{"Landscape1001x601", 1001, 601, 1000, 600},
                      WindowCase{"Portrait601x900", 601, 900, 600, 900}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// Receiver side on its own: a peer announcing a huge unit is cut off, and the
// receiver takes the next connection.
TEST(VideoStreamReceiver, HugeLengthClosesTheConnection) {
  VideoStreamReceiver receiver(false);
  ASSERT_TRUE(receiver.Listen(0));
  SOCKET s = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", receiver.Port()),
                                          2000);
  ASSERT_NE(INVALID_SOCKET, s);
  // The first four bytes are the length in big-endian order, 0xFFFFFFF0. No payload follows, so it
  // is the announced length alone that gets the connection closed.
  const uint8_t header[8] = {0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 1};
  ASSERT_EQ(8, SocketSend(s, header, 8, 0));
  EXPECT_TRUE(receiver.WaitForDisconnections(1, 5000));
  EXPECT_EQ(1, receiver.BadInputs());
  EXPECT_TRUE(receiver.Units().empty());
  closesocket(s);

  SOCKET again = SocketBuilder::ConnectWithin(
      SocketBuilder::MakeAddress("127.0.0.1", receiver.Port()), 2000);
  ASSERT_NE(INVALID_SOCKET, again);
  // Connections are counted over the receiver's lifetime, so the second one makes 2 although the
  // first is closed.
  EXPECT_TRUE(receiver.WaitForConnections(2, 5000));
  closesocket(again);
}

// A long cast keeps the totals of every unit but only the recent records.
TEST(VideoStreamReceiver, KeepsTotalsAndARecentHistory) {
  VideoStreamReceiver receiver(true);
  // With 20 units sent and 8 kept, sequences 12 to 19 remain, the last stamped 100 + 19 = 119,
  // while the totals still count all 20.
  receiver.SetHistoryLimit(8);
  ASSERT_TRUE(receiver.Listen(0));
  SOCKET s = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", receiver.Port()),
                                          2000);
  ASSERT_NE(INVALID_SOCKET, s);
  constexpr uint8_t kUnits = 20;
  std::vector<uint8_t> stream;
  for (uint8_t i = 0; i < kUnits; ++i) {
    // Empty units: length 0, sequence i, time stamp 100 + i.
    const uint8_t header[12] = {0, 0, 0, 0, 0, 0, 0, i, 0, 0, 0, static_cast<uint8_t>(100 + i)};
    stream.insert(stream.end(), header, header + 12);
  }
  // All 20 headers go out as one block of 240 bytes, so the receiver has to find the unit
  // boundaries itself.
  ASSERT_EQ(static_cast<int>(stream.size()),
            SocketSend(s, stream.data(), static_cast<int>(stream.size()), 0));
  ASSERT_TRUE(receiver.WaitForUnits(kUnits, 5000));
  closesocket(s);
  receiver.Shutdown();
  EXPECT_EQ(static_cast<uint64_t>(kUnits), receiver.GetTotals().units);
  const auto units = receiver.Units();
  ASSERT_EQ(8u, units.size());
  EXPECT_EQ(12u, units.front().sequence);
  EXPECT_EQ(19u, units.back().sequence);
  EXPECT_EQ(119u, units.back().timeStamp);
}

// CloseConnection on request: the pusher's next write fails and its thread ends.
TEST(VideoStreamReceiver, CloseOnRequestEndsThePusher) {
  // This test has no fixture to reset the shared controller, so it does so itself before using the
  // short header.
  CtcpController::GetInstance().Reset();
  VideoStreamReceiver receiver(false);
  ASSERT_TRUE(receiver.Listen(0));
  ::testing::NiceMock<MockPlayClient> client;
  sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
  sockaddr address;
  std::memcpy(&address, &a, sizeof address);
  KelMediaVideoPusher pusher(receiver.Port(), address, &client);
  ASSERT_TRUE(pusher.Start());
  ASSERT_TRUE(pusher.PushFrame(std::make_shared<VideoEncodedFrame>("abcd", 4, 1)));
  // One unit must get through first, so that the later failure is due to the close and not to a
  // connection that never worked.
  ASSERT_TRUE(receiver.WaitForUnits(1, 5000));
  receiver.CloseConnection();
  ASSERT_TRUE(receiver.WaitForDisconnections(1, 5000));
  // TCP may still accept a write after the peer has closed and report the failure on a later one,
  // so a single push would not do. The loop keeps feeding units until the thread ends or ten
  // seconds pass.
  const int64_t deadline = MediaClock::NowMs() + 10000;
  while (pusher.Running() && MediaClock::NowMs() < deadline) {
    // Once the thread has ended nobody drains the queue; the limit keeps it at five units at most
    // while the loop goes on checking Running and the deadline.
    if (pusher.QueuedFrames() < 5)
      pusher.PushFrame(std::make_shared<VideoEncodedFrame>("abcd", 4, 2));
    Thread::Sleep(5);
  }
  EXPECT_FALSE(pusher.Running());
}

}  // namespace
