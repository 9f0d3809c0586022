/*
 * Drives the receiver emulator over loopback TCP with hand-written bytes in place of a pusher. A
 * message is a four-byte big-endian payload length, a four-byte big-endian time stamp, then the
 * payload. One test checks that message boundaries do not depend on how the bytes arrive, the
 * other that a refused length costs only its own connection.
 */
#include "tools/receiver/AudioStreamReceiver.h"

#include <gtest/gtest.h>

#include "AudioTestSinks.h"
#include "platform/net/SocketBuilder.h"
#include "support/LogCapture.h"

namespace {

SOCKET ConnectTo(uint16_t port) {
  return SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", port), 3000);
}

void SendBytes(SOCKET s, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(SocketSend(s, bytes.data(), static_cast<int>(bytes.size()), 0),
            static_cast<int>(bytes.size()));
}

TEST(AudioStreamReceiver, ReassemblesFramesSplitAnywhere) {
  AudioStreamReceiver rx;
  ASSERT_TRUE(rx.Listen());
  ASSERT_NE(rx.Port(), 0);
  SOCKET s = ConnectTo(rx.Port());
  ASSERT_NE(s, INVALID_SOCKET);
  // Two frames (garbage payloads, so nothing decodes), sent one byte at a time.
  const std::vector<uint8_t> wire = {0, 0, 0, 3, 0, 0, 0, 40, 1, 2, 3,
                                     0, 0, 0, 0, 0, 0, 1, 0};
  for (uint8_t b : wire) {
    SendBytes(s, {b});
    Thread::Sleep(1);
  }
  // The second header has length 0, so that frame is complete without any payload byte. Its stamp
  // bytes 0, 0, 1, 0 read as 256.
  ASSERT_TRUE(rx.WaitForFrames(2, 3000));
  const auto frames = rx.Frames();
  EXPECT_EQ(frames[0].timeStamp, 40u);
  EXPECT_EQ(frames[0].length, 3u);
  EXPECT_EQ(frames[1].timeStamp, 256u);
  EXPECT_EQ(frames[1].length, 0u);
  EXPECT_TRUE(frames[1].samples.empty());
  EXPECT_GE(frames[1].arrivalUs, frames[0].arrivalUs);
  closesocket(s);
}

TEST(AudioStreamReceiver, HugeLengthClosesTheConnectionAndTheNextIsAccepted) {
  LogCapture cap;
  AudioStreamReceiver rx;
  ASSERT_TRUE(rx.Listen());
  SOCKET bad = ConnectTo(rx.Port());
  ASSERT_NE(bad, INVALID_SOCKET);
  // The length reads as 4 294 967 280 and no payload follows, so the header alone must trigger the
  // refusal.
  SendBytes(bad, {0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 1});
  ASSERT_TRUE(WaitUntil([&] { return rx.Rejected() == 1; }, 3000));
  EXPECT_EQ(cap.Count("closing the connection", 2), 1);
  // The emulator hung up on us.
  uint8_t b;
  ASSERT_TRUE(WaitUntil([&] { return ::recv(bad, &b, 1, MSG_DONTWAIT) == 0; }, 3000));
  closesocket(bad);

  SOCKET good = ConnectTo(rx.Port());
  ASSERT_NE(good, INVALID_SOCKET);
  SendBytes(good, {0, 0, 0, 1, 0, 0, 0, 9, 0x42});
  ASSERT_TRUE(rx.WaitForFrames(1, 3000));
  EXPECT_EQ(rx.Frames()[0].timeStamp, 9u);
  // The rejected connection counts too.
  EXPECT_EQ(rx.Connections(), 2);
  closesocket(good);
}

}  // namespace
