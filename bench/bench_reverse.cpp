// Reverse screen figures.
//
//   BM_Reassembly/C        packet reassembly of a stream of 20 KB packets fed in
//                          chunks of C bytes (mb_per_s)
//   BM_FFmpegDecode/H      FFmpeg's parser and H.264 decoder alone on a stream
//                          of H lines (720 or 1080), one thread (fps, ms_per_frame)
//   BM_ReverseDecode/H     the decoder stage on the same stream, one packet per
//                          chunk, its output drained by another thread (fps,
//                          ms_per_frame, ratio_to_ffmpeg = its time per picture
//                          over FFmpeg's)
//   BM_ReverseRenderLatency/H
//                          decoder and renderer fed a packet every 1/60 s:
//                          latency_ms_p50/p95 from the push of the packet that
//                          releases a picture to OnRenderFrame with it
//   BM_ReverseLatency720   the whole service over TCP against the emulator's
//                          device at 1280x720 and 30 pictures a second:
//                          latency_ms_p50/p95 from the picture's last byte
//                          written by the device to OnRenderFrame with that
//                          picture; release_ms_p50/p95 from the first byte of
//                          the next picture (which lets the parser give the
//                          picture up) to OnRenderFrame
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "host/KelHostClient.h"
#include "host/KelHostSession.h"
#include "video/X264Encoder.h"
#include "receiving/KelMediaStreamDecoder.h"
#include "kelcast/message/MessageRegistry.h"
#include "reverse/KelMediaStreamReversePlayService.h"
#include "receiving/KelVideoStreamDecoder.h"
#include "receiving/KelVideoStreamRenderer.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "tools/receiver/ReverseScreenPattern.h"
#include "tools/receiver/ReverseScreenSource.h"

using namespace kelcast;

namespace {

using Clock = std::chrono::steady_clock;


double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

class CountingDecoder : public KelMediaStreamDecoder {
 public:
  CountingDecoder() : KelMediaStreamDecoder(nullptr) {}
  bool Init() override { return true; }
  void Uninit() override {}
  void DecodePacket(unsigned char* data, int length, unsigned int) override {
    packets += length > 0;
    if (data) checksum += data[0];
  }
  int64_t packets = 0;
  unsigned checksum = 0;
};

void BM_Reassembly(benchmark::State& state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> stream;
  for (int i = 0; stream.size() < (8u << 20); ++i) {
    std::vector<uint8_t> payload(20000, static_cast<uint8_t>(i));
    ReverseScreenPattern::AppendPacket(stream, payload, static_cast<uint32_t>(i));
  }
  CountingDecoder d;
  for (auto _ : state) {
    for (size_t pos = 0; pos < stream.size(); pos += chunk)
      d.Reassemble(stream.data() + pos, static_cast<int>(std::min(chunk, stream.size() - pos)));
  }
  benchmark::DoNotOptimize(d.checksum);
  state.counters["mb_per_s"] = benchmark::Counter(
      static_cast<double>(stream.size()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Reassembly)->Arg(1)->Arg(1024)->Arg(64 * 1024)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// 240 pictures of 1280x720 or 1920x1080 with desktop-like detail:
// text-sized blocks that scroll, over a gradient, at 4 or 8 Mbit/s; an IDR
// every 60 pictures. One packet per picture.
struct TestStream {
  static constexpr int kPictures = 240;
  const int kWidth, kHeight;
  std::vector<uint8_t> bytes;
  std::vector<size_t> ends;
  explicit TestStream(int height) : kWidth(height * 16 / 9), kHeight(height) {
    X264Encoder enc;
    S_IKelH264EncoderParam p;
    p.width = kWidth;
    p.height = kHeight;
    p.frameRate = 30;
    p.keyFrameInterval = 60;
    p.bitrate = height >= 1080 ? 8000 : 4000;
    enc.SetParam(p);
    if (enc.Open() != IKELH264ENC_RET_SUCCESS) return;
    std::vector<uint8_t> pic(kWidth * kHeight * 3 / 2);
    for (int n = 0; n < kPictures; ++n) {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const int sy = y + 4 * n;  // scrolls 4 lines a picture
          const bool glyph = ((x / 6) * 7 + (sy / 12) * 13) % 5 == 0 && (x % 6) < 4 && (sy % 12) < 9;
          pic[y * kWidth + x] = glyph ? 30 : static_cast<uint8_t>(200 + (x + y) / 64);
        }
      std::memset(pic.data() + kWidth * kHeight, 128, kWidth * kHeight / 2);
      unsigned char* units[9] = {nullptr};
      unsigned int sizes[9] = {0};
      if (enc.RequestEncodedFrame(pic.data(), units, sizes, n == 0) != IKELH264ENC_RET_SUCCESS) return;
      std::vector<uint8_t> unit;
      for (int i = 0; units[i]; ++i) {
        unit.insert(unit.end(), units[i], units[i] + sizes[i]);
        std::free(units[i]);
      }
      ReverseScreenPattern::AppendPacket(bytes, unit, 1000u + 33u * n);
      ends.push_back(bytes.size());
    }
  }
  static const TestStream& Get(int height) {
    static TestStream s720(720);
    if (height != 1080) return s720;
    static TestStream s1080(1080);
    return s1080;
  }
};

// Parser and decoder as the stage drives them, without the stage: the
// payloads of the same packets, one thread.
double FFmpegPass(const TestStream& s) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frames = 0;
  const auto start = Clock::now();
  for (size_t i = 0; i < s.ends.size(); ++i) {
    const size_t begin = i ? s.ends[i - 1] : 0;
    const uint8_t* in = s.bytes.data() + begin + 8;
    int left = static_cast<int>(s.ends[i] - begin - 8);
    while (left > 0) {
      const int used = av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, in, left,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      in += used;
      left -= used;
      if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0)
        while (avcodec_receive_frame(ctx, frame) == 0) ++frames;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  pkt->data = nullptr;
  pkt->size = 0;
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return frames > 0 ? seconds / frames : 0;
}

void BM_FFmpegDecode(benchmark::State& state) {
  const TestStream& s = TestStream::Get(static_cast<int>(state.range(0)));
  double perFrame = 0;
  for (auto _ : state) perFrame = FFmpegPass(s);
  state.counters["ms_per_frame"] = perFrame * 1e3;
  state.counters["fps"] = perFrame > 0 ? 1.0 / perFrame : 0;
}
BENCHMARK(BM_FFmpegDecode)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReverseDecode(benchmark::State& state) {
  const TestStream& s = TestStream::Get(static_cast<int>(state.range(0)));
  double ffmpegPerFrame = 1e9;
  for (int i = 0; i < 3; ++i) ffmpegPerFrame = std::min(ffmpegPerFrame, FFmpegPass(s));
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    using Sink = IKelMediaStreamListener<std::shared_ptr<MediaFrame>>;
    auto sink = std::make_shared<Sink>();
    auto decoder = std::make_shared<KelVideoStreamDecoder>(sink);
    decoder->Start();
    const auto start = Clock::now();
    std::thread producer([&] {
      for (size_t i = 0; i < s.ends.size(); ++i) {
        const size_t begin = i ? s.ends[i - 1] : 0;
        decoder->PushFrame(std::make_shared<SharedData>(s.bytes.data() + begin, int32_t(s.ends[i] - begin)));
      }
    });
    // The last picture stays in the parser until a next one begins.
    for (int got = 0; got < TestStream::kPictures - 1;) {
      std::shared_ptr<MediaFrame> f;
      if (sink->PopFrame(f)) ++got;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    frames += TestStream::kPictures - 1;
    producer.join();
    decoder->Stop();
  }
  const double perFrame = seconds / frames;
  state.counters["ms_per_frame"] = perFrame * 1e3;
  state.counters["fps"] = 1.0 / perFrame;
  state.counters["ffmpeg_ms_per_frame"] = ffmpegPerFrame * 1e3;
  state.counters["ratio_to_ffmpeg"] = perFrame / ffmpegPerFrame;
}
BENCHMARK(BM_ReverseDecode)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->Iterations(5);

// Counts and times the pictures the renderer hands over, in order.
class TimingClient : public KelHostClient {
 public:
  void OnRenderFrame(int, int, unsigned char**, int*) override {
    std::lock_guard<std::mutex> lock(mutex);
    renderedUs.push_back(MediaClock::NowUs());
    changed.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return renderedUs.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int64_t> renderedUs;
};

// Decoder and renderer fed one packet every 1/60 s: from the push of the
// packet that lets the parser give picture n up (packet n + 1) to
// OnRenderFrame with picture n.
void BM_ReverseRenderLatency(benchmark::State& state) {
  const TestStream& s = TestStream::Get(static_cast<int>(state.range(0)));
  std::vector<double> latency;
  for (auto _ : state) {
    TimingClient client;
    auto renderer = std::make_shared<KelVideoStreamRenderer>();
    renderer->SetClient(&client);
    renderer->Start();
    auto decoder = std::make_shared<KelVideoStreamDecoder>(renderer);
    decoder->Start();
    std::vector<int64_t> pushedUs;
    auto next = Clock::now();
    for (size_t i = 0; i < s.ends.size(); ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(16667);
      const size_t begin = i ? s.ends[i - 1] : 0;
      pushedUs.push_back(MediaClock::NowUs());
      decoder->PushFrame(std::make_shared<SharedData>(s.bytes.data() + begin, int32_t(s.ends[i] - begin)));
    }
    client.WaitFor(s.ends.size() - 1);
    decoder->StopWorking();
    decoder->Stop();
    renderer->Stop();
    std::lock_guard<std::mutex> lock(client.mutex);
    for (size_t n = 0; n + 1 < pushedUs.size() && n < client.renderedUs.size(); ++n)
      latency.push_back((client.renderedUs[n] - pushedUs[n + 1]) / 1e3);
  }
  state.counters["latency_ms_p50"] = Percentile(latency, 0.5);
  state.counters["latency_ms_p95"] = Percentile(latency, 0.95);
}
BENCHMARK(BM_ReverseRenderLatency)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->Iterations(1);

// Records when each numbered picture reached the host.
class LatencyClient : public KelHostClient {
 public:
  void OnRenderFrame(int width, int height, unsigned char** planes, int* strides) override {
    const int64_t now = MediaClock::NowUs();
    const int n = ReverseScreenPattern::Read(planes[0], strides[0], width, height);
    std::lock_guard<std::mutex> lock(mutex);
    if (n >= 0 && n < static_cast<int>(renderedUs.size()) && renderedUs[n] == 0) renderedUs[n] = now;
    ++rendered;
  }
  void OnReverseScreenSize(int, int) override { sized.store(true); }
  void OnLocalAddress(std::string, int) override {}
  std::mutex mutex;
  std::vector<int64_t> renderedUs = std::vector<int64_t>(1 << 16, 0);
  int rendered = 0;
  std::atomic<bool> sized{false};
};

void BM_ReverseLatency720(benchmark::State& state) {
  constexpr int kPictures = 150;
  FLAGS_minloglevel = google::GLOG_WARNING;
  std::vector<double> latency, release;
  for (auto _ : state) {
    ReceiverEmulator emulator;
    ReverseScreenSource source;
    ReverseScreenSource::Settings settings;
    settings.width = 1280;
    settings.height = 720;
    settings.fps = 30;
    settings.maxChunk = 64 * 1024;
    settings.frameLimit = kPictures + 1;
    source.Configure(settings);
    KelHostSession session;
    LatencyClient client;
    if (!emulator.Listen() || !source.Attach(emulator) || !session.Connect("127.0.0.1", emulator.Port())) {
      state.SkipWithError("cannot set up the emulator");
      return;
    }
    KelMediaStreamReversePlayService service(&client, &session);
    session.RegisterGroupHandler(MessageGroup::kDesktop, [&](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
      service.TryParse(m);
    });
    service.StartReverseScreen();
    for (int i = 0; i < 500 && !client.sized.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    service.OnReverseScreenResp("127.0.0.1", 1);
    source.WaitForPictures(kPictures + 1, 30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    service.StopReverseScreen();
    const auto sent = source.SendTimes();
    std::lock_guard<std::mutex> lock(client.mutex);
    for (int n = 5; n < kPictures && n + 1 < static_cast<int>(sent.size()); ++n) {
      if (client.renderedUs[n] == 0) continue;
      latency.push_back((client.renderedUs[n] - sent[n].lastByteUs) / 1e3);
      release.push_back((client.renderedUs[n] - sent[n + 1].firstByteUs) / 1e3);
    }
    session.Disconnect();
  }
  state.counters["latency_ms_p50"] = Percentile(latency, 0.5);
  state.counters["latency_ms_p95"] = Percentile(latency, 0.95);
  state.counters["release_ms_p50"] = Percentile(release, 0.5);
  state.counters["release_ms_p95"] = Percentile(release, 0.95);
  state.counters["pictures"] = static_cast<double>(latency.size());
}
BENCHMARK(BM_ReverseLatency720)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
