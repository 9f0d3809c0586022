// The audio driver connection's record and pacing, against the virtual
// audio driver stand-in over real TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "byod/AudioDriverSocket.h"
#include "byod/KelAudioFormatRecord.h"
#include "tests/byod/ByodTestSupport.h"

using namespace kelcast;

namespace {

using Clock = std::chrono::steady_clock;
using KelAudioDriverSocket::AudioDriverSocket;

TEST(AudioFormatRecord, GoldenBytes) {
  uint8_t record[KelAudioFormatRecord::kBytes];
  // Build takes rate, channels and bits, but the record stores the bits before the channels, as
  // the expected bytes show. All fields are little-endian: 44100 is 0xAC44 and is written 44 AC 00
  // 00.
  KelAudioFormatRecord::Build(44100, 2, 16, record);
  const uint8_t expected[24] = {
      0x44, 0xAC, 0x00, 0x00,  // format0 44100
      0x6D, 0x63, 0x70, 0x6C,  // "mcpl"
      0x01, 0x00, 0x00, 0x00,  // 1
      0x10, 0x00, 0x00, 0x00,  // format2 16
      0x02, 0x00, 0x00, 0x00,  // format1 2
      0x00, 0x4B, 0x00, 0x00,  // 19200
  };
  EXPECT_EQ(0, std::memcmp(record, expected, sizeof expected));
  KelAudioFormatRecord::Values v;
  ASSERT_TRUE(KelAudioFormatRecord::Parse(record, sizeof record, &v));
  EXPECT_EQ(v.format0, 44100);
  EXPECT_EQ(v.format1, 2);
  EXPECT_EQ(v.format2, 16);
  // One byte short of the full 24 is refused, so a caller can pass whatever it has received so
  // far.
  EXPECT_FALSE(KelAudioFormatRecord::Parse(record, 23, &v));
}

class AudioDriverSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(socket.ConnectToDriver());
    ASSERT_TRUE(drivers.audio.WaitForConnections(1, 5000));
  }
  // Waits until nothing has arrived for `quietMs`.
  void Settle(int quietMs = 150) {
    size_t seen = drivers.audio.Bytes().size();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
      const size_t now = drivers.audio.Bytes().size();
      // Returns only after a whole interval without growth; any new byte starts another interval.
      // It has no time limit, so it suits only a sender that runs dry.
      if (now == seen) return;
      seen = now;
    }
  }

  // Declared before the socket and so destroyed after it: the sending thread is joined while the
  // driver is still there.
  byod_test::Drivers drivers;
  AudioDriverSocket socket;
};

TEST_F(AudioDriverSocketTest, ExactlyOneBlockWaitingSendsNothing) {
  std::vector<uint8_t> bytes(4800, 7);
  socket.SetData(bytes.data(), static_cast<int>(bytes.size()));
  // A block leaves only when more than 4800 bytes are queued, so exactly 4800 stay put. 200 ms
  // spans several pacing intervals of 25 ms, enough for a wrongly sent block to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(drivers.audio.Bytes().empty());
  EXPECT_EQ(socket.QueuedBytes(), 4800u);
}

TEST_F(AudioDriverSocketTest, OneByteMoreSendsOneBlockAfterThePause) {
  std::vector<uint8_t> bytes(4800);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  socket.SetData(bytes.data(), 4800);
  // Gives the sending thread time to settle with exactly one block queued, so the pause measured
  // below starts at the extra byte and not at the first SetData.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto added = Clock::now();
  const uint8_t extra = 0x5A;
  socket.SetData(&extra, 1);
  ASSERT_TRUE(drivers.audio.WaitForBytes(4800, 3000));
  const auto arrivals = drivers.audio.Arrivals();
  // The pause is 25 ms; the limit is 1 ms lower to allow for clock and timer rounding.
  EXPECT_GE(arrivals.front().at - added, std::chrono::milliseconds(24));
  Settle();
  EXPECT_EQ(drivers.audio.Bytes(), bytes);  // the first block, in order, nothing more
  EXPECT_EQ(socket.QueuedBytes(), 1u);
}

TEST_F(AudioDriverSocketTest, ABurstGoesOutAsBackToBackBlocks) {
  std::vector<uint8_t> bytes(20000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const auto added = Clock::now();
  socket.SetData(bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_TRUE(drivers.audio.WaitForBytes(4 * 4800, 3000));
  Settle();
  const auto received = drivers.audio.Bytes();
  ASSERT_EQ(received.size(), 4u * 4800u);
  EXPECT_TRUE(std::equal(received.begin(), received.end(), bytes.begin()));
  // The queue goes 20000, 15200, 10400, 5600, 800: a block is taken while more than 4800 bytes
  // wait, so four go out and 800 stay.
  EXPECT_EQ(socket.QueuedBytes(), 800u);
  // Blocks sent 25 ms apart would put 75 ms between the first and the fourth, so the 60 ms limit
  // below tells a burst from paced sending.
  const auto arrivals = drivers.audio.Arrivals();
  EXPECT_GE(arrivals.front().at - added, std::chrono::milliseconds(24));
  // Back to back: all four within one pacing interval of the first, not 25 ms apart.
  EXPECT_LT(arrivals.back().at - arrivals.front().at, std::chrono::milliseconds(60));
}

TEST_F(AudioDriverSocketTest, ReleaseEndsTheSendingThreadAtOnce) {
  std::vector<uint8_t> bytes(3000, 1);
  // 3000 bytes are less than a block, so the thread is waiting for more when Release comes.
  // Release has to wake it, empty the queue and close the connection.
  socket.SetData(bytes.data(), 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = Clock::now();
  socket.Release();
  EXPECT_EQ(socket.QueuedBytes(), 0u);
  ASSERT_TRUE(drivers.audio.WaitForClosed(3000));
  // Destruction joins the thread; it must not wait out anything long.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  // Bytes after the release are not kept.
  socket.SetData(bytes.data(), 3000);
  EXPECT_EQ(socket.QueuedBytes(), 0u);
}

}  // namespace
