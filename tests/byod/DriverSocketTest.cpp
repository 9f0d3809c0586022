// The camera driver connection against the virtual camera driver stand-in
// over real TCP, with the shared picture buffer between them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "byod/DriverSocket.h"
#include "byod/KelCameraDriverRecords.h"
#include "frame/ByteOrder.h"
#include "platform/camera/KelCameraPictureBuffer.h"
#include "platform/shm/KelSharedMemory.h"
#include "support/LogCapture.h"
#include "tests/byod/ByodTestSupport.h"

using namespace kelcast;

namespace {

using Records = KelCameraDriverRecords;

class DriverSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(socket.ConnectToDriver());
    ASSERT_TRUE(drivers.camera.WaitForHandshake(5000));
    ASSERT_NE(drivers.camera.AreaAddress(), 0u) << "driver could not open the picture buffer";
  }
  // One picture of the pattern at width x height into the connection.
  bool Feed(int n, int width, int height) {
    auto p = byod_test::PatternPicture(n, width, height);
    AVFrame* f = p->frame;
    return socket.SetData(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                          f->linesize[2], width, height);
  }

  byod_test::Drivers drivers;
  KelVideoDriverSocket::DriverSocket socket;
};

TEST(CameraDriverRecords, GoldenBytes) {
  uint8_t record[64];
  Records::BuildHandshake(0x01020304, record);
  const uint8_t handshake[12] = {
      0x10, 0x1D, 0x00, 0x00,  // type 7440
      0x04, 0x03, 0x02, 0x01,  // process identifier
      0x00, 0x00, 0x00, 0x00,  // 0
  };
  EXPECT_EQ(0, std::memcmp(record, handshake, sizeof handshake));
  for (int i = 12; i < 64; ++i) EXPECT_EQ(record[i], 0) << i;

  Records::PictureRequest r;
  r.tagA = 0xA1A2A3A4;
  r.tagB = 0xB1B2B3B4;
  Records::BuildReply(r, record);
  const uint8_t reply[12] = {
      0x13, 0x1D, 0x00, 0x00,  // type 7443
      0xA4, 0xA3, 0xA2, 0xA1,  // tag A
      0xB4, 0xB3, 0xB2, 0xB1,  // tag B
  };
  EXPECT_EQ(0, std::memcmp(record, reply, sizeof reply));
  for (int i = 12; i < 64; ++i) EXPECT_EQ(record[i], 0) << i;

  uint8_t request[64];
  std::memset(request, 0xEE, sizeof request);  // bytes not listed are not examined
  const uint8_t fields[][5] = {
      {4, 0x01, 0x00, 0x00, 0x00},   // tag A 1
      {8, 0x02, 0x00, 0x00, 0x00},   // tag B 2
      {12, 0x80, 0x02, 0x00, 0x00},  // width 640
      {16, 0xE0, 0x01, 0x00, 0x00},  // height 480
      {24, 0x00, 0x10, 0x0E, 0x00},  // size 921600
      {32, 0x40, 0x00, 0x00, 0x10},  // address 0x10000040
  };
  for (const auto& f : fields) std::memcpy(request + f[0], f + 1, 4);
  const Records::PictureRequest parsed = Records::ParseRequest(request);
  EXPECT_EQ(parsed.tagA, 1u);
  EXPECT_EQ(parsed.tagB, 2u);
  EXPECT_EQ(parsed.width, 640);
  EXPECT_EQ(parsed.height, 480);
  EXPECT_EQ(parsed.bufferSize, 921600u);
  EXPECT_EQ(parsed.bufferAddress, 0x10000040u);
}

TEST(CameraPictureBuffer, MappedBelowFourGiBWithItsAddressInTheHeader) {
  auto buffer = KelCameraPictureBuffer::Acquire();
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer, KelCameraPictureBuffer::Acquire());  // one per process
  auto view = KelSharedMemory::Open(KelCameraPictureBuffer::NameFor(static_cast<uint32_t>(::getpid())));
  ASSERT_TRUE(view);
  const uint8_t* h = view->Data();
  EXPECT_EQ(ByteOrder::GetLittleEndian32(h), KelCameraPictureBuffer::kMagic);
  EXPECT_EQ(ByteOrder::GetLittleEndian32(h + 4), KelCameraPictureBuffer::kHeaderBytes);
  EXPECT_EQ(ByteOrder::GetLittleEndian32(h + 8), KelCameraPictureBuffer::kAreaBytes);
  EXPECT_EQ(ByteOrder::GetLittleEndian32(h + 12), buffer->AreaAddress());
  EXPECT_EQ(ByteOrder::GetLittleEndian32(h + 16), static_cast<uint32_t>(::getpid()));

  const uint32_t a = buffer->AreaAddress();
  const uint32_t n = static_cast<uint32_t>(buffer->AreaBytes());
  struct Case {
    uint32_t address, size;
    bool inside;
  } cases[] = {
      {a, n, true},               // the whole area
      {a + n - 1, 1, true},       // its last byte
      {a, n + 1, false},          // one past the end
      {a - 1, 2, false},          // starts before it
      {a + n, 1, false},          // just behind it
      {a + 16, 0xFFFFFFF0u, false},  // wraps around
      {0, 64, false},
      {a, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(buffer->Resolve(c.address, c.size) != nullptr, c.inside) << std::hex << c.address << " " << c.size;
}

// The handshake names this process; before any request the frame is
// 1280 x 720 x 3 and SetData keeps returning true.
TEST_F(DriverSocketTest, HandshakeAndTheDefaultFrame) {
  EXPECT_EQ(drivers.camera.HandshakeType(), 7440u);
  EXPECT_EQ(drivers.camera.ProcessId(), static_cast<uint32_t>(::getpid()));
  for (int n = 0; n < 200; ++n) ASSERT_TRUE(Feed(n, 320, 240));
  EXPECT_EQ(socket.FrameBytes(), 1280u * 720u * 3u);
}

TEST_F(DriverSocketTest, ARequestBeforeTheFirstPictureGetsNoReply) {
  EXPECT_FALSE(drivers.camera.RequestPicture(640, 480, 400).answered);
}

// Pictures of the size asked for, the bars readable after the turn and the
// conversion; another size takes effect on the next picture.
TEST_F(DriverSocketTest, PicturesOfTheRequestedSizeWithTheirContent) {
  LogCapture log;
  ASSERT_TRUE(Feed(0x1234, 320, 240));
  const struct {
    int width, height, number;
  } sizes[] = {{1280, 720, 0x1234}, {640, 360, 0x0F0F}, {176, 144, 0x8001}, {641, 361, 0x00FF}};
  uint32_t tag = 7;
  for (const auto& s : sizes) {
    // This request sets the size; the picture after it has that size.
    ASSERT_TRUE(drivers.camera.RequestPicture(s.width, s.height, 3000, tag++).answered);
    ASSERT_TRUE(Feed(s.number, 320, 240));
    EXPECT_EQ(socket.FrameBytes(), static_cast<size_t>(s.width) * s.height * 3);
    drivers.camera.FillArea(0);
    const auto reply = drivers.camera.RequestPicture(s.width, s.height, 3000, tag);
    ASSERT_TRUE(reply.answered);
    EXPECT_EQ(reply.type, 7443u);
    EXPECT_EQ(reply.tagA, tag);
    EXPECT_EQ(reply.tagB, tag + 1000);
    ++tag;
    const auto rgb = drivers.camera.ReadArea(0, static_cast<size_t>(s.width) * s.height * 3);
    EXPECT_EQ(VirtualCameraDriver::ReadPattern(rgb, s.width, s.height), s.number)
        << s.width << "x" << s.height;
  }
  EXPECT_GE(log.Count("resize length:640,360"), 1);
}

// A bright top-left quadrant comes out bottom-right: the turn is about both axes.
TEST_F(DriverSocketTest, TheTurnIsOneHundredEightyDegrees) {
  const int n = 64;
  std::vector<uint8_t> y(n * n, 40), u(n * n / 4, 128), v(n * n / 4, 128);
  for (int row = 0; row < n / 2; ++row)
    for (int col = 0; col < n / 2; ++col) y[row * n + col] = 200;
  socket.SetData(y.data(), n, u.data(), n / 2, v.data(), n / 2, n, n);
  ASSERT_TRUE(drivers.camera.RequestPicture(n, n, 3000).answered);
  socket.SetData(y.data(), n, u.data(), n / 2, v.data(), n / 2, n, n);
  ASSERT_TRUE(drivers.camera.RequestPicture(n, n, 3000).answered);
  const auto rgb = drivers.camera.ReadArea(0, n * n * 3);
  auto green = [&](int row, int col) { return rgb[(row * n + col) * 3 + 1]; };
  EXPECT_GT(green(n - 4, n - 4), 180);  // bright
  EXPECT_LT(green(3, 3), 60);
  EXPECT_LT(green(3, n - 4), 60);
  EXPECT_LT(green(n - 4, 3), 60);
}

TEST_F(DriverSocketTest, AfterOneHundredFiftyPicturesWithoutARequestSetDataSaysSo) {
  ASSERT_TRUE(Feed(1, 64, 64));
  ASSERT_TRUE(drivers.camera.RequestPicture(64, 64, 3000).answered);
  for (int i = 0; i < 2; ++i) {
    for (int n = 1; n <= 150; ++n) ASSERT_TRUE(Feed(n, 64, 64)) << n;
    EXPECT_FALSE(Feed(151, 64, 64));
    EXPECT_FALSE(Feed(152, 64, 64));
    // A request resets the count.
    ASSERT_TRUE(drivers.camera.RequestPicture(64, 64, 3000).answered);
  }
}

// A buffer larger than the frame receives exactly the frame's bytes; a
// range that leaves the shared buffer is refused without a reply or a write.
TEST_F(DriverSocketTest, BufferRangesAreCheckedAgainstTheSharedBuffer) {
  LogCapture log;
  ASSERT_TRUE(Feed(3, 64, 64));
  ASSERT_TRUE(drivers.camera.RequestPicture(64, 64, 3000).answered);
  ASSERT_TRUE(Feed(3, 64, 64));
  const size_t frame = 64 * 64 * 3;
  drivers.camera.FillArea(0xAB);
  Records::PictureRequest big;
  big.width = 64;
  big.height = 64;
  big.bufferAddress = drivers.camera.AreaAddress();
  big.bufferSize = static_cast<uint32_t>(frame * 2);
  ASSERT_TRUE(drivers.camera.Request(big, 3000).answered);
  const auto area = drivers.camera.ReadArea(0, frame * 2);
  EXPECT_EQ(VirtualCameraDriver::ReadPattern(area, 64, 64), 3);
  size_t untouched = 0;
  for (size_t i = frame; i < area.size(); ++i) untouched += area[i] == 0xAB;
  EXPECT_EQ(untouched, frame);

  const uint32_t a = drivers.camera.AreaAddress(), n = drivers.camera.AreaBytes();
  const Records::PictureRequest outside[] = {
      {1, 1, 64, 64, static_cast<uint32_t>(frame), 0x1000},             // elsewhere in the process
      {2, 2, 64, 64, static_cast<uint32_t>(frame), a + n - 100},        // runs past the end
      {3, 3, 64, 64, static_cast<uint32_t>(frame), a - 8},              // starts before it
      {4, 4, 64, 64, 0xFFFFFFFFu, a},                                   // far too large
      {5, 5, 100000, 100000, static_cast<uint32_t>(frame), a},          // a size that cannot be made
      {6, 6, -64, 64, static_cast<uint32_t>(frame), a},
  };
  drivers.camera.FillArea(0xCD);
  for (const auto& r : outside) EXPECT_FALSE(drivers.camera.Request(r, 300).answered) << r.tagA;
  const auto after = drivers.camera.ReadArea(0, n);
  size_t changed = 0;
  for (uint8_t b : after) changed += b != 0xCD;
  EXPECT_EQ(changed, 0u);
  EXPECT_GE(log.Count("outside the camera picture buffer: refused"), 4);
  // The connection still serves good requests.
  EXPECT_TRUE(drivers.camera.RequestPicture(64, 64, 3000).answered);
}

// A refused handshake leaves the connection answering.
TEST(DriverSocketHandshake, ARefusedHandshakeStillAnswersRequests) {
  byod_test::Drivers drivers;
  drivers.camera.SetAccepting(false);
  LogCapture log;
  KelVideoDriverSocket::DriverSocket socket;
  ASSERT_TRUE(socket.ConnectToDriver());
  ASSERT_TRUE(drivers.camera.WaitForHandshake(5000));
  EXPECT_TRUE(log.Contains("send error:"));
  auto p = byod_test::PatternPicture(5, 64, 64);
  AVFrame* f = p->frame;
  socket.SetData(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2], 64, 64);
  EXPECT_TRUE(drivers.camera.RequestPicture(64, 64, 3000).answered);
}

TEST(DriverSocketHandshake, NoDriverIsAFailedConnect) {
  uint16_t port = 0;
  {
    VirtualAudioDriver probe;  // a free port, closed again
    ASSERT_TRUE(probe.Listen(0));
    port = probe.Port();
  }
  KelConfigStore::Instance().Set(KelConfigKeys::kCameraDriverPort, std::to_string(port));
  KelVideoDriverSocket::DriverSocket socket;
  EXPECT_FALSE(socket.ConnectToDriver());
  KelConfigStore::Instance().Set(KelConfigKeys::kCameraDriverPort, "3755");
}

}  // namespace
