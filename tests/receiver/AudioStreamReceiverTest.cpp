#include "tools/receiver/AudioStreamReceiver.h"

#include <gtest/gtest.h>

#include "tests/audio/AudioTestSinks.h"
#include "audio/KelAacEncoder.h"
#include "platform/net/SocketBuilder.h"
#include "support/LogCapture.h"

using namespace kelcast;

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
  ASSERT_TRUE(rx.WaitForFrames(2, 3000));
  const auto frames = rx.Frames();
  EXPECT_EQ(frames[0].timeStamp, 40u);
  EXPECT_EQ(frames[0].length, 3u);
  EXPECT_EQ(frames[1].timeStamp, 256u);
  EXPECT_EQ(frames[1].length, 0u);
  EXPECT_EQ(frames[1].decodedSamples, 0u);
  EXPECT_GE(frames[1].arrivalUs, frames[0].arrivalUs);
  closesocket(s);
}

TEST(AudioStreamReceiver, HugeLengthClosesTheConnectionAndTheNextIsAccepted) {
  LogCapture cap;
  AudioStreamReceiver rx;
  ASSERT_TRUE(rx.Listen());
  SOCKET bad = ConnectTo(rx.Port());
  ASSERT_NE(bad, INVALID_SOCKET);
  SendBytes(bad, {0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 1});
  ASSERT_TRUE(WaitUntil([&] { return rx.Rejected() == 1; }, 3000));
  EXPECT_EQ(cap.Count("closing the connection", 2), 1);
  // The emulator hung up on us.
  uint8_t b;
  ASSERT_TRUE(WaitUntil([&] { return SocketReceive(bad, &b, 1, kReceiveNoWait) == 0; }, 3000));
  closesocket(bad);

  SOCKET good = ConnectTo(rx.Port());
  ASSERT_NE(good, INVALID_SOCKET);
  SendBytes(good, {0, 0, 0, 1, 0, 0, 0, 9, 0x42});
  ASSERT_TRUE(rx.WaitForFrames(1, 3000));
  EXPECT_EQ(rx.Frames()[0].timeStamp, 9u);
  EXPECT_EQ(rx.Connections(), 2);
  closesocket(good);
}

// A few seconds of real AAC frames (a quiet tone), raw as the pusher sends them.
std::vector<std::vector<uint8_t>> AacFrames(int count, uint32_t channels = 2) {
  KelAacEncoder aac;
  uint32_t inputSamples = 0, maxBytes = 0;
  std::vector<std::vector<uint8_t>> out;
  if (!aac.Open(44100, channels, &inputSamples, &maxBytes) ||
      !aac.SetConfiguration(*aac.GetCurrentConfiguration())) {
    return out;
  }
  std::vector<int16_t> pcm(inputSamples);
  std::vector<uint8_t> buf(maxBytes);
  for (int block = 0; out.size() < static_cast<size_t>(count) && block < count + 8; ++block) {
    for (uint32_t i = 0; i < inputSamples; ++i) pcm[i] = static_cast<int16_t>((i * 37) % 2000);
    const int n = aac.Encode(pcm.data(), inputSamples, buf.data(), maxBytes);
    if (n > 0) out.emplace_back(buf.begin(), buf.begin() + n);
  }
  return out;
}

// A long cast keeps totals for the whole run but only a bounded history.
TEST(AudioStreamReceiver, KeepsTotalsButOnlyRecentRecordsAndSamples) {
  AudioStreamReceiver rx;
  ASSERT_TRUE(rx.Listen());
  SOCKET s = ConnectTo(rx.Port());
  ASSERT_NE(s, INVALID_SOCKET);

  // Enough decodable frames to pass the sample history (60 s is ~2584 frames),
  // then enough empty ones to pass the record history.
  const auto aac = AacFrames(64);
  ASSERT_EQ(aac.size(), 64u);
  const size_t kAacFrames = AudioStreamReceiver::kMaxHistorySamples / (1024 * 2) + 100;
  const size_t kEmptyFrames = AudioStreamReceiver::kMaxFrameRecords + 5;
  std::vector<uint8_t> wire;
  uint64_t payloadBytes = 0;
  uint32_t stamp = 0;
  auto flush = [&] {
    if (!wire.empty()) SendBytes(s, wire);
    wire.clear();
  };
  auto append = [&](const uint8_t* data, uint32_t length) {
    const uint8_t header[8] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                               uint8_t(length),       uint8_t(stamp >> 24),  uint8_t(stamp >> 16),
                               uint8_t(stamp >> 8),   uint8_t(stamp)};
    wire.insert(wire.end(), header, header + 8);
    wire.insert(wire.end(), data, data + length);
    payloadBytes += length;
    stamp += 23;
    if (wire.size() > 32 * 1024) flush();
  };
  for (size_t i = 0; i < kAacFrames; ++i) {
    const auto& f = aac[i % aac.size()];
    append(f.data(), static_cast<uint32_t>(f.size()));
  }
  for (size_t i = 0; i < kEmptyFrames; ++i) append(nullptr, 0);
  flush();

  const size_t total = kAacFrames + kEmptyFrames;
  ASSERT_TRUE(rx.WaitForFrames(total, 40000)) << rx.FrameCount();
  EXPECT_EQ(rx.FrameCount(), total);
  const auto totals = rx.GetTotals();
  EXPECT_EQ(totals.frames, total);
  EXPECT_EQ(totals.payloadBytes, payloadBytes);
  EXPECT_EQ(totals.firstTimeStamp, 0u);
  EXPECT_EQ(totals.lastTimeStamp, stamp - 23);
  EXPECT_GT(totals.decodedSamples, AudioStreamReceiver::kMaxHistorySamples);

  const auto frames = rx.Frames();
  ASSERT_EQ(frames.size(), AudioStreamReceiver::kMaxFrameRecords);
  EXPECT_EQ(frames.back().timeStamp, stamp - 23);  // the newest are kept
  EXPECT_EQ(frames.front().timeStamp, (total - AudioStreamReceiver::kMaxFrameRecords) * 23);
  EXPECT_EQ(rx.Samples().size(), AudioStreamReceiver::kMaxHistorySamples);
  EXPECT_EQ(rx.DecodeErrors(), 0);
  closesocket(s);
}

// A raw frame may open with a program config element that turns the decoder's
// output mono mid-stream; the samples must still come out as stereo (a
// converter kept from the stereo frames read a plane the mono frame lacks).
TEST(AudioStreamReceiver, DecoderLayoutChangeStillGivesStereo) {
  const auto stereo = AacFrames(8);
  const auto mono = AacFrames(8, 1);
  ASSERT_EQ(stereo.size(), 8u);
  ASSERT_EQ(mono.size(), 8u);
  // Program config element (LC, 44 100 Hz, one front single channel element,
  // no comment): 7 bytes that end byte-aligned, so a mono frame follows as is.
  const std::vector<uint8_t> pce = {0xA0, 0xA0, 0x80, 0x00, 0x00, 0x00, 0x00};
  std::vector<std::vector<uint8_t>> frames(stereo.begin(), stereo.begin() + 4);
  std::vector<uint8_t> first = pce;
  first.insert(first.end(), mono[0].begin(), mono[0].end());
  frames.push_back(first);
  frames.insert(frames.end(), mono.begin() + 1, mono.end());
  frames.insert(frames.end(), stereo.begin() + 4, stereo.end());

  AudioStreamReceiver rx;
  ASSERT_TRUE(rx.Listen());
  SOCKET s = ConnectTo(rx.Port());
  ASSERT_NE(s, INVALID_SOCKET);
  std::vector<uint8_t> wire;
  for (size_t i = 0; i < frames.size(); ++i) {
    const uint32_t length = static_cast<uint32_t>(frames[i].size());
    const uint32_t stamp = static_cast<uint32_t>(i * 23);
    const uint8_t header[8] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                               uint8_t(length),       uint8_t(stamp >> 24),  uint8_t(stamp >> 16),
                               uint8_t(stamp >> 8),   uint8_t(stamp)};
    wire.insert(wire.end(), header, header + 8);
    wire.insert(wire.end(), frames[i].begin(), frames[i].end());
  }
  SendBytes(s, wire);
  ASSERT_TRUE(rx.WaitForFrames(frames.size(), 5000)) << rx.FrameCount();
  const auto got = rx.Frames();
  ASSERT_EQ(got.size(), frames.size());
  // From the mono frames on, every frame gives 1024 stereo sample frames.
  for (size_t i = 4; i < got.size(); ++i) EXPECT_EQ(got[i].decodedSamples, 2048u) << "frame " << i;
  EXPECT_EQ(rx.DecodeErrors(), 0);
  EXPECT_TRUE(rx.Connected());
  closesocket(s);
}

}  // namespace
