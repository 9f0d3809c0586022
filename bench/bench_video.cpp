// Video chain figures.
//
//   BM_Transcode1080To720     the transcoder's conversion of one 1920x1080 32-bit
//                             picture to 1280x720 I420 (ms_per_frame)
//   BM_LibyuvDirect1080To720  ARGBToI420 + I420Scale (box) called directly on
//                             preallocated buffers, the floor for the above
//   BM_EncodeStage720p/T      the encoder stage with T x264 threads at the
//                             default factor: fps with the queue kept full, and
//                             the latency from the push into its queue to the
//                             unit in the pusher's queue, one picture in flight
//   BM_RateAtFps/F            the encoder stage fed ten seconds of 1280x720
//                             pictures stamped F times a second, with F as the
//                             receiver's desired rate: kbps (per second of the
//                             stamps) and kbps_ratio_to_target (over the rate
//                             the stage asks of x264)
//   BM_EncoderThreads/H/T/S   x264 alone on HxW pictures (720: 1280x720, 1080:
//                             1920x1080) with T threads, slice threads (S 1) or
//                             frame threads (S 0), fed at 40 fps: the encode
//                             time of each picture, from handing it over to
//                             getting its unit back (encode_ms_p50/p95/p99),
//                             and the process CPU per picture (cpu_ms_per_picture)
//
// KEL_BENCH_I420=FILE makes the encoder benchmark loop over the 1280x720 I420
// pictures of FILE, so that ffmpeg can encode the same pictures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <libyuv/convert.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoTranscoder.h"
#include "video/X264Encoder.h"

using namespace kelcast;

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<VideoCapFrame> Desktop1080(int index) {
  constexpr int w = 1920, h = 1080;
  auto f = std::make_shared<VideoCapFrame>(nullptr, w * h * 4, w, h, -1, false, 0);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f->data + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      row[x * 4 + 0] = static_cast<uint8_t>(x + index);
      row[x * 4 + 1] = static_cast<uint8_t>(y);
      row[x * 4 + 2] = static_cast<uint8_t>((x ^ y) + index);
      row[x * 4 + 3] = 255;
    }
  }
  return f;
}

void BM_Transcode1080To720(benchmark::State& state) {
  FLAGS_minloglevel = google::GLOG_WARNING;
  auto picture = Desktop1080(0);
  KelMediaVideoTranscoder::ResetFitCache();
  KelMediaVideoTranscoder transcoder;
  transcoder.SetServerDisplaySize(1280, 720);
  double elapsedMs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto out = transcoder.Convert(*picture);
    benchmark::DoNotOptimize(out->data);
    out.reset();
    elapsedMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  state.counters["ms_per_frame"] = elapsedMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Transcode1080To720)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibyuvDirect1080To720(benchmark::State& state) {
  constexpr int w = 1920, h = 1080, ow = 1280, oh = 720;
  auto picture = Desktop1080(0);
  std::vector<uint8_t> i420(w * h * 3 / 2), scaled(ow * oh * 3 / 2);
  double elapsedMs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    libyuv::ARGBToI420(picture->data, w * 4, i420.data(), w, i420.data() + w * h, w / 2,
                       i420.data() + w * h * 5 / 4, w / 2, w, h);
    libyuv::I420Scale(i420.data(), w, i420.data() + w * h, w / 2, i420.data() + w * h * 5 / 4,
                      w / 2, w, h, scaled.data(), ow, scaled.data() + ow * oh, ow / 2,
                      scaled.data() + ow * oh * 5 / 4, ow / 2, ow, oh, libyuv::kFilterBox);
    benchmark::DoNotOptimize(scaled.data());
    elapsedMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  state.counters["ms_per_frame"] = elapsedMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LibyuvDirect1080To720)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1280x720 I420 pictures: from KEL_BENCH_I420 when set, else a moving pattern.
std::vector<std::shared_ptr<VideoCapFrame>> Pictures720() {
  constexpr int w = 1280, h = 720, bytes = w * h * 3 / 2;
  std::vector<std::shared_ptr<VideoCapFrame>> pictures;
  if (const char* path = std::getenv("KEL_BENCH_I420")) {
    if (FILE* f = std::fopen(path, "rb")) {
      std::vector<uint8_t> buf(bytes);
      while (pictures.size() < 600 && std::fread(buf.data(), 1, bytes, f) == size_t(bytes))
        pictures.push_back(std::make_shared<VideoCapFrame>(buf.data(), bytes, w, h, -1, false, 0));
      std::fclose(f);
    }
    if (pictures.empty()) std::fprintf(stderr, "KEL_BENCH_I420: no pictures read from %s\n", path);
  }
  for (int i = 0; pictures.empty() || (pictures.size() < 60 && !std::getenv("KEL_BENCH_I420"));
       ++i) {
    auto p = std::make_shared<VideoCapFrame>(nullptr, bytes, w, h, -1, false, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p->data[y * w + x] = static_cast<uint8_t>((x + 3 * i) ^ y);
    std::memset(p->data + w * h, 128, bytes - w * h);
    pictures.push_back(p);
  }
  return pictures;
}

// The pusher's side: notes when each unit arrives, never blocks.
class ArrivalQueue : public IKelVideoEncoderListener {
 public:
  bool PushFrame(const std::shared_ptr<VideoEncodedFrame>& unit) override {
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.push_back({unit->timeStamp, Clock::now()});
    changed_.notify_all();
    return true;
  }
  void ClearFrames() override {}
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrivals_.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_.size();
  }
  Clock::time_point At(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_[i].second;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<uint32_t, Clock::time_point>> arrivals_;
};

// Counts the encoded bytes, never blocks.
class ByteCounter : public IKelVideoEncoderListener {
 public:
  bool PushFrame(const std::shared_ptr<VideoEncodedFrame>& unit) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ += static_cast<uint64_t>(unit->size);
    ++units_;
    changed_.notify_all();
    return true;
  }
  void ClearFrames() override {}
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return units_ >= n; });
  }
  uint64_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t bytes_ = 0;
  size_t units_ = 0;
};

// A record of `src`'s bytes with its own time stamp; the bytes stay with the
// source picture, which must outlive it.
std::shared_ptr<VideoCapFrame> Borrowed(const VideoCapFrame& src, uint32_t stamp) {
  auto f = std::shared_ptr<VideoCapFrame>(new VideoCapFrame(), [](VideoCapFrame* p) {
    p->data = nullptr;
    delete p;
  });
  f->data = src.data;
  f->size = src.size;
  f->width = src.width;
  f->height = src.height;
  f->timeStamp = stamp;
  return f;
}

void BM_EncodeStage720p(benchmark::State& state) {
  FLAGS_minloglevel = google::GLOG_WARNING;
  const auto pictures = Pictures720();
  ArrivalQueue pusher;
  KelMediaVideoEncoder encoder;
  encoder.SetEncoderThreads(static_cast<int>(state.range(0)));
  encoder.SetListener(&pusher);
  encoder.Start();
  // The first picture builds the encoder; it is not measured.
  size_t sent = 0;
  auto push = [&](size_t i) {
    const auto& src = pictures[i % pictures.size()];
    // A fresh record per picture so the time stamp can number it; the bytes
    // stay with the source picture, which the deleter keeps alive.
    auto keep = std::shared_ptr<VideoCapFrame>(new VideoCapFrame(), [src](VideoCapFrame* f) {
      f->data = nullptr;
      delete f;
    });
    keep->data = src->data;
    keep->size = src->size;
    keep->width = src->width;
    keep->height = src->height;
    keep->timeStamp = static_cast<uint32_t>(i);
    encoder.PushFrame(keep);
  };
  push(sent++);
  pusher.WaitFor(1);

  constexpr size_t kBatch = 120;
  double seconds = 0;
  size_t encoded = 0;
  std::vector<double> latencies;
  for (auto _ : state) {
    // Throughput: the queue is kept full.
    const size_t first = pusher.Count();
    const auto start = Clock::now();
    for (size_t i = 0; i < kBatch; ++i) push(sent++);
    pusher.WaitFor(first + kBatch);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    encoded += kBatch;
    // Latency: one picture in flight at a time.
    for (size_t i = 0; i < 30; ++i) {
      const size_t before = pusher.Count();
      const auto pushed = Clock::now();
      push(sent++);
      pusher.WaitFor(before + 1);
      latencies.push_back(std::chrono::duration<double, std::milli>(pusher.At(before) - pushed)
                              .count());
    }
  }
  encoder.Stop();
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double q) {
    if (latencies.empty()) return 0.0;
    const size_t i = std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()));
    return latencies[i];
  };
  state.counters["fps"] = seconds > 0 ? encoded / seconds : 0;
  state.counters["latency_ms_p50"] = percentile(0.50);
  state.counters["latency_ms_p99"] = percentile(0.99);
}
BENCHMARK(BM_EncodeStage720p)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(5);

// I420 pictures of one size with moving content.
std::vector<std::shared_ptr<VideoCapFrame>> PicturesOf(int w, int h, int count) {
  if (w == 1280 && h == 720) return Pictures720();
  const int bytes = w * h * 3 / 2;
  std::vector<std::shared_ptr<VideoCapFrame>> pictures;
  for (int i = 0; i < count; ++i) {
    auto p = std::make_shared<VideoCapFrame>(nullptr, bytes, w, h, -1, false, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p->data[y * w + x] = static_cast<uint8_t>((x + 3 * i) ^ y);
    std::memset(p->data + w * h, 128, bytes - w * h);
    pictures.push_back(p);
  }
  return pictures;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_EncoderThreads(benchmark::State& state) {
  FLAGS_minloglevel = google::GLOG_WARNING;
  const int h = static_cast<int>(state.range(0));
  const int w = h == 1080 ? 1920 : 1280;
  const int threads = static_cast<int>(state.range(1));
  const bool sliced = state.range(2) != 0;
  const auto pictures = PicturesOf(w, h, 60);
  constexpr int kPictures = 200;
  constexpr auto kInterval = std::chrono::milliseconds(25);
  std::vector<double> latencies;
  double cpuMs = 0;
  for (auto _ : state) {
    X264Encoder encoder;
    encoder.m_param.width = w;
    encoder.m_param.height = h;
    encoder.m_param.frameRate = 40;
    encoder.m_param.bitrate = KelMediaVideoEncoder::BitrateFor(w, h, 1.0);
    encoder.m_param.speedPreset = 2;
    encoder.m_param.threads = threads;
    encoder.SetSlicedThreads(sliced);
    if (encoder.Open() != IKELH264ENC_RET_SUCCESS) {
      state.SkipWithError("x264 did not open");
      return;
    }
    std::vector<Clock::time_point> handed(kPictures);
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < kPictures; ++i) {
      std::this_thread::sleep_until(start + i * kInterval);
      const auto& p = pictures[static_cast<size_t>(i) % pictures.size()];
      unsigned char* units[X264Encoder::kMaxUnits] = {};
      unsigned int sizes[X264Encoder::kMaxUnits] = {};
      handed[i] = Clock::now();
      encoder.SetNextTimeStamp(static_cast<uint32_t>(i * 25));
      if (encoder.RequestEncodedFrame(p->data, units, sizes, i == 0) != IKELH264ENC_RET_SUCCESS)
        continue;  // frame threads: nothing out yet
      const auto done = Clock::now();
      for (int u = 0; u < X264Encoder::kMaxUnits && units[u]; ++u) std::free(units[u]);
      const int64_t out = encoder.LastOutputPts() / 25;
      // The first pictures build up x264's state; they are not measured.
      if (out >= 10 && out <= i)
        latencies.push_back(std::chrono::duration<double, std::milli>(done - handed[out]).count());
    }
    cpuMs += (CpuSeconds() - cpu0) * 1000.0 / kPictures;
  }
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double q) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
  };
  state.counters["encode_ms_p50"] = percentile(0.50);
  state.counters["encode_ms_p95"] = percentile(0.95);
  state.counters["encode_ms_p99"] = percentile(0.99);
  state.counters["cpu_ms_per_picture"] = cpuMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncoderThreads)
    ->ArgsProduct({{720, 1080}, {1, 2, 4, 8}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Moving pictures that ask for more than the rate allows: the pattern of
// Pictures720 with a block of fresh noise in each, so that the rate control,
// not the content, decides the size.
std::vector<std::shared_ptr<VideoCapFrame>> DemandingPictures720() {
  constexpr int w = 1280, h = 720;
  auto pictures = PicturesOf(w, h, 60);
  if (std::getenv("KEL_BENCH_I420")) return pictures;
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < pictures.size(); ++i) {
    uint8_t* luma = pictures[i]->data;
    const int left = static_cast<int>(i * 16) % (w - 320);
    for (int y = 200; y < 200 + 180; ++y)
      for (int c = left; c < left + 320; ++c) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        luma[y * w + c] = static_cast<uint8_t>(x);
      }
  }
  return pictures;
}

void BM_RateAtFps(benchmark::State& state) {
  FLAGS_minloglevel = google::GLOG_WARNING;
  const int fps = static_cast<int>(state.range(0));
  const auto pictures = DemandingPictures720();
  constexpr int kSeconds = 10;
  const int count = fps * kSeconds;
  double kbps = 0;
  for (auto _ : state) {
    ByteCounter pusher;
    KelMediaVideoEncoder encoder;
    encoder.SetNominalFps(fps);
    encoder.SetListener(&pusher);
    encoder.Start();
    for (int i = 0; i < count; ++i) {
      const auto& src = pictures[static_cast<size_t>(i) % pictures.size()];
      encoder.PushFrame(Borrowed(*src, static_cast<uint32_t>(int64_t(i) * 1000 / fps)));
    }
    pusher.WaitFor(static_cast<size_t>(count));
    encoder.Stop();
    kbps = static_cast<double>(pusher.Bytes()) * 8.0 / 1000.0 / kSeconds;
  }
  state.counters["kbps"] = kbps;
  state.counters["kbps_ratio_to_target"] = kbps / KelMediaVideoEncoder::BitrateFor(1280, 720, 1.0);
}
BENCHMARK(BM_RateAtFps)->Arg(20)->Arg(30)->Arg(40)->Arg(60)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
