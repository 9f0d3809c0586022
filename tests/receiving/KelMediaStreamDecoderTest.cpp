// Reassembly of the device's packets, and the H.264 and AAC decoders on top.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "frame/ByteOrder.h"
#include "receiving/KelAudioStreamDecoder.h"
#include "receiving/KelMediaStreamDecoder.h"
#include "receiving/KelVideoStreamDecoder.h"
#include "support/LogCapture.h"
#include "tests/receiving/ReceivingTestSupport.h"

using namespace kelcast;

namespace {

using receiving_test::FrameSink;

struct Packet {
  std::vector<uint8_t> payload;
  uint32_t timestamp;
  bool operator==(const Packet& o) const { return payload == o.payload && timestamp == o.timestamp; }
};

// Records every packet handed to the codec and checks its zero padding.
class RecordingDecoder : public KelMediaStreamDecoder {
 public:
  RecordingDecoder() : KelMediaStreamDecoder(nullptr) {}
  ~RecordingDecoder() override { Stop(); }
  bool Init() override { return true; }
  void Uninit() override {}
  void DecodePacket(unsigned char* data, int length, unsigned int timestamp) override {
    if (length == 0) {
      ++emptyPackets;
      EXPECT_EQ(data, nullptr);
      return;
    }
    for (int i = 0; i < kPadding; ++i) paddingOk = paddingOk && data[length + i] == 0;
    packets.push_back({std::vector<uint8_t>(data, data + length), timestamp});
  }
  std::vector<Packet> packets;
  int emptyPackets = 0;
  bool paddingOk = true;
};

void AppendPacket(std::vector<uint8_t>& out, int32_t length, uint32_t timestamp, uint8_t fill) {
  uint8_t header[8];
  ByteOrder::PutBigEndian32(header, static_cast<uint32_t>(length));
  ByteOrder::PutBigEndian32(header + 4, timestamp);
  out.insert(out.end(), header, header + 8);
  for (int32_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(fill + i));
}

// Feeds `bytes` in chunks of the given sizes (repeated), the last one cut short.
void Feed(KelMediaStreamDecoder& d, const std::vector<uint8_t>& bytes, const std::vector<size_t>& sizes) {
  size_t pos = 0, i = 0;
  while (pos < bytes.size()) {
    const size_t n = std::min(sizes[i++ % sizes.size()], bytes.size() - pos);
    d.Reassemble(bytes.data() + pos, static_cast<int>(n));
    pos += n;
  }
}

struct Chunking {
  const char* name;
  std::vector<size_t> sizes;
};
void PrintTo(const Chunking& c, std::ostream* os) { *os << c.name; }

class ReassemblyChunking : public testing::TestWithParam<Chunking> {};

// Four packets, with an empty and a negative-length one among them: every
// chunking gives the same packets in the same order.
TEST_P(ReassemblyChunking, ChunkBoundariesMeanNothing) {
  std::vector<uint8_t> stream;
  AppendPacket(stream, 300, 0x01020304, 1);
  AppendPacket(stream, 0, 11, 0);
  AppendPacket(stream, 1, 0xFFFFFFFF, 9);
  AppendPacket(stream, -5, 12, 0);  // no payload follows a negative length
  AppendPacket(stream, 70000, 42, 3);
  RecordingDecoder d;
  Feed(d, stream, GetParam().sizes);
  ASSERT_EQ(d.packets.size(), 3u);
  EXPECT_EQ(d.packets[0].timestamp, 0x01020304u);
  EXPECT_EQ(d.packets[0].payload.size(), 300u);
  EXPECT_EQ(d.packets[1].timestamp, 0xFFFFFFFFu);
  EXPECT_EQ(d.packets[1].payload, std::vector<uint8_t>{9});
  EXPECT_EQ(d.packets[2].payload.size(), 70000u);
  EXPECT_EQ(d.packets[2].payload[69999], static_cast<uint8_t>(3 + 69999));
  EXPECT_EQ(d.emptyPackets, 2);
  EXPECT_TRUE(d.paddingOk);
}

INSTANTIATE_TEST_SUITE_P(
    Chunkings, ReassemblyChunking,
    testing::Values(Chunking{"whole", {1u << 20}}, Chunking{"one_byte", {1}},
                    Chunking{"header_split", {3, 5, 7}}, Chunking{"odd", {13, 1, 4096, 2}},
                    Chunking{"exact_packets", {308, 8, 9, 8, 70008}},
                    Chunking{"kib", {1024}}),
    [](const testing::TestParamInfo<Chunking>& info) { return std::string(info.param.name); });

TEST(Reassembly, EmptyHeadersConsumeExactlyEightBytes) {
  // Right after an empty header, the next byte is the next header's first.
  for (int32_t length : {0, -1, INT32_MIN}) {
    std::vector<uint8_t> stream;
    AppendPacket(stream, length, 5, 0);
    AppendPacket(stream, 2, 6, 0xA0);
    RecordingDecoder d;
    d.Reassemble(stream.data(), static_cast<int>(stream.size()));
    EXPECT_EQ(d.emptyPackets, 1) << length;
    ASSERT_EQ(d.packets.size(), 1u) << length;
    EXPECT_EQ(d.packets[0], (Packet{{0xA0, 0xA1}, 6})) << length;
  }
}

TEST(Reassembly, ClearingTheQueueMidPacketRestartsAtAHeader) {
  std::vector<uint8_t> first;
  AppendPacket(first, 100, 1, 0);
  std::vector<uint8_t> second;
  AppendPacket(second, 4, 2, 0x10);
  RecordingDecoder d;
  d.Reassemble(first.data(), 50);  // half a packet
  d.ClearFrames();
  d.Reassemble(second.data(), static_cast<int>(second.size()));
  ASSERT_EQ(d.packets.size(), 1u);
  EXPECT_EQ(d.packets[0], (Packet{{0x10, 0x11, 0x12, 0x13}, 2}));
}

// A length above the bound is refused with one line and its bytes skipped,
// so the packet after it still comes out whole.
TEST(Reassembly, OversizedPacketIsSkippedAndTheStreamStaysInStep) {
  LogCapture log;
  const int32_t oversized = KelMediaStreamDecoder::kMaxPacketLength + 1;
  std::vector<uint8_t> header;
  ReverseScreenPattern::AppendHeader(header, oversized, 1);
  std::vector<uint8_t> body(1 << 20, 0x55);
  std::vector<uint8_t> tail;
  AppendPacket(tail, 3, 9, 7);
  RecordingDecoder d;
  d.Reassemble(header.data(), 8);
  size_t skipped = 0;
  while (skipped < static_cast<size_t>(oversized)) {
    const size_t n = std::min(body.size(), static_cast<size_t>(oversized) - skipped);
    d.Reassemble(body.data(), static_cast<int>(n));
    skipped += n;
  }
  d.Reassemble(tail.data(), static_cast<int>(tail.size()));
  ASSERT_EQ(d.packets.size(), 1u);
  EXPECT_EQ(d.packets[0], (Packet{{7, 8, 9}, 9}));
  EXPECT_EQ(log.Count("longer than", 2), 1);

  // The largest length a header can claim is handled the same way.
  RecordingDecoder huge;
  std::vector<uint8_t> max;
  ReverseScreenPattern::AppendHeader(max, INT32_MAX, 1);
  huge.Reassemble(max.data(), 8);
  huge.Reassemble(body.data(), static_cast<int>(body.size()));
  EXPECT_TRUE(huge.packets.empty());
}

class VideoDecoderTest : public testing::Test {
 protected:
  static uint32_t Stamp(int n) { return 90000u + 40u * static_cast<uint32_t>(n); }
  void SetUp() override { stream = receiving_test::PatternStream(kPictures, 320, 240, Stamp, &ends); }
  static constexpr int kPictures = 12;
  std::vector<uint8_t> stream;
  std::vector<size_t> ends;
};

// The worker decodes whatever chunking the receiver delivers; pictures come
// out in order, each with its packet's timestamp and its own bars. The
// parser gives a picture up when the next one begins, so the last one stays
// inside it.
TEST_F(VideoDecoderTest, PicturesCarryTheirPacketsTimestampsWhateverTheChunking) {
  for (size_t chunk : {size_t(1) << 20, size_t(1), size_t(97), size_t(4096)}) {
    auto sink = std::make_shared<FrameSink>();
    auto decoder = std::make_shared<KelVideoStreamDecoder>(sink);
    ASSERT_TRUE(decoder->Start());
    std::thread producer([&] {
      for (size_t pos = 0; pos < stream.size(); pos += chunk) {
        const size_t n = std::min(chunk, stream.size() - pos);
        decoder->PushFrame(std::make_shared<SharedData>(stream.data() + pos, static_cast<int32_t>(n)));
      }
    });
    auto pictures = receiving_test::DrainPictures(*sink, kPictures - 1);
    producer.join();
    decoder->Stop();
    ASSERT_EQ(pictures.size(), size_t(kPictures - 1)) << "chunk " << chunk;
    for (int n = 0; n < kPictures - 1; ++n) {
      EXPECT_EQ(pictures[n].first, int64_t(Stamp(n))) << "chunk " << chunk;
      EXPECT_EQ(pictures[n].second, n) << "chunk " << chunk;
    }
  }
}

// The unit observer (how a host records the stream) sees each access unit
// whole, byte for byte as the device sent it, with the timestamp of the
// packet it came in and the key flag on the IDR only.
TEST_F(VideoDecoderTest, UnitObserverSeesEachAccessUnitAsSent) {
  auto sink = std::make_shared<FrameSink>();
  KelVideoStreamDecoder decoder(sink);
  sink.reset();  // the pictures go nowhere; only the units matter here
  struct Unit {
    std::vector<uint8_t> bytes;
    uint32_t stamp;
    bool key;
  };
  std::vector<Unit> units;
  decoder.SetUnitObserver([&units](const uint8_t* data, int size, uint32_t stamp, bool key) {
    units.push_back({std::vector<uint8_t>(data, data + size), stamp, key});
  });
  for (size_t pos = 0; pos < stream.size(); pos += 97)
    decoder.Reassemble(stream.data() + pos, static_cast<int>(std::min<size_t>(97, stream.size() - pos)));
  ASSERT_EQ(units.size(), size_t(kPictures - 1));  // the last stays in the parser
  for (int n = 0; n < kPictures - 1; ++n) {
    const size_t begin = (n == 0 ? 0 : ends[n - 1]) + 8;  // behind the packet's header
    const std::vector<uint8_t> sent(stream.begin() + begin, stream.begin() + ends[n]);
    EXPECT_EQ(units[n].bytes, sent) << "unit " << n;
    EXPECT_EQ(units[n].stamp, Stamp(n));
    EXPECT_EQ(units[n].key, n == 0) << "unit " << n;
  }
}

TEST_F(VideoDecoderTest, DecodingGoesOnWithoutANextStage) {
  auto sink = std::make_shared<FrameSink>();
  auto decoder = std::make_shared<KelVideoStreamDecoder>(sink);
  sink.reset();
  ASSERT_TRUE(decoder->Start());
  for (size_t pos = 0; pos < stream.size(); pos += 2048) {
    const size_t n = std::min<size_t>(2048, stream.size() - pos);
    ASSERT_TRUE(decoder->PushFrame(std::make_shared<SharedData>(stream.data() + pos, int32_t(n))));
  }
  // Every chunk is taken even though the pictures have nowhere to go.
  for (int i = 0; i < 500 && decoder->QueuedFrames() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(decoder->QueuedFrames(), 0u);
  EXPECT_TRUE(decoder->Working());
}

// A decoder blocked pushing into a next stage that takes nothing, with a
// producer blocked on the decoder's full queue: Stop ends it promptly.
TEST_F(VideoDecoderTest, StopEndsAWorkerBlockedOnAFullNextStage) {
  auto sink = std::make_shared<FrameSink>();  // never popped
  auto decoder = std::make_shared<KelVideoStreamDecoder>(sink);
  ASSERT_TRUE(decoder->Start());
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    while (producing.load()) {
      for (size_t i = 0; i < ends.size() && producing.load(); ++i) {
        const size_t begin = i ? ends[i - 1] : 0;
        if (!decoder->PushFrame(std::make_shared<SharedData>(stream.data() + begin, int32_t(ends[i] - begin))))
          producing.store(false);
      }
    }
  });
  for (int i = 0; i < 500 && sink->QueuedFrames() < size_t(kStreamQueueCapacity); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sink->QueuedFrames(), size_t(kStreamQueueCapacity));
  decoder->Stop();  // aborts the sink, then its own queue (which frees the producer)
  producing.store(false);
  producer.join();
  EXPECT_FALSE(decoder->Running());
}

// Raw AAC frames from FFmpeg's encoder, one per packet, decode to blocks of
// 1024 stereo samples stamped with their packets' timestamps.
TEST(AudioDecoder, RawAacFramesDecodeWithTheirTimestamps) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->sample_rate = 44100;
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  enc->bit_rate = 128000;
  av_channel_layout_uninit(&enc->ch_layout);
  enc->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  ASSERT_EQ(avcodec_open2(enc, codec, nullptr), 0);
  AVFrame* in = av_frame_alloc();
  in->nb_samples = enc->frame_size;
  in->format = enc->sample_fmt;
  av_channel_layout_copy(&in->ch_layout, &enc->ch_layout);
  ASSERT_EQ(av_frame_get_buffer(in, 0), 0);
  AVPacket* pkt = av_packet_alloc();
  std::vector<uint8_t> stream;
  int packets = 0;
  for (int i = 0; i < 20; ++i) {
    for (int c = 0; c < 2; ++c) {
      auto* s = reinterpret_cast<float*>(in->data[c]);
      for (int k = 0; k < in->nb_samples; ++k) s[k] = 0.3f * std::sin(0.05f * float(k + i * 1024));
    }
    in->pts = i * 1024;
    ASSERT_EQ(avcodec_send_frame(enc, in), 0);
    while (avcodec_receive_packet(enc, pkt) == 0) {
      ReverseScreenPattern::AppendHeader(stream, 0, 0);  // an empty packet before each, skipped
      std::vector<uint8_t> payload(pkt->data, pkt->data + pkt->size);
      ReverseScreenPattern::AppendPacket(stream, payload, 1000u + 23u * packets++);
      av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&in);
  avcodec_free_context(&enc);
  ASSERT_GT(packets, 10);

  auto sink = std::make_shared<FrameSink>();
  auto decoder = std::make_shared<KelAudioStreamDecoder>(sink);
  ASSERT_TRUE(decoder->Start());
  std::thread producer([&] {
    for (size_t pos = 0; pos < stream.size(); pos += 333) {
      const size_t n = std::min<size_t>(333, stream.size() - pos);
      decoder->PushFrame(std::make_shared<SharedData>(stream.data() + pos, int32_t(n)));
    }
  });
  std::vector<int64_t> stamps;
  for (int waited = 0; stamps.size() < size_t(packets) && waited < 5000;) {
    if (sink->QueuedFrames() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      waited += 5;
      continue;
    }
    std::shared_ptr<MediaFrame> f;
    if (!sink->PopFrame(f)) continue;
    EXPECT_EQ(f->frame->nb_samples, 1024);
    EXPECT_EQ(f->frame->ch_layout.nb_channels, 2);
    stamps.push_back(f->frame->pts);
  }
  decoder->Stop();
  producer.join();
  ASSERT_EQ(stamps.size(), size_t(packets));
  for (int i = 0; i < packets; ++i) EXPECT_EQ(stamps[i], 1000 + 23 * i);
}

}  // namespace
