// The audio chain in real time: a simulated output device plays a 1 kHz sine,
// recorder, encoder and pusher send it to the receiver emulator on 127.0.0.1.
//
//   cpu_ms_per_s    CPU time of the encoder thread per second of audio
//   latency_ms_p50  capture of the packet that completed an AAC frame to that
//   latency_ms_p99  frame's arrival at the receiver (median, 99th percentile)
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/KelMediaAudioEncoder.h"
#include "audio/KelMediaAudioPusher.h"
#include "audio/KelMediaAudioRecorder.h"
#include "frame/MediaClock.h"
#include "platform/audio/sim/SimAudioSystem.h"
#include "platform/net/SocketBuilder.h"
#include "tools/receiver/AudioStreamReceiver.h"

using namespace kelcast;

namespace {

double ThreadCpuMs(ThreadHandle handle) {
  clockid_t clock;
  if (pthread_getcpuclockid(static_cast<pthread_t>(handle), &clock) != 0) return 0;
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[at];
}

void BM_AudioChain(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  double cpuMsPerS = 0, p50 = 0, p99 = 0;
  size_t frameCount = 0;
  for (auto _ : state) {
    auto sim = std::make_shared<SimAudioSystem>();
    SimAudioDevice::Config cfg;
    cfg.sampleRate = rate;
    sim->AddDevice(cfg)->SetSignal(SimAudioSignal::Sine(1000.0, 0.5));
    AudioStreamReceiver rx;
    if (!rx.Listen()) {
      state.SkipWithError("listen failed");
      return;
    }
    sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
    sockaddr address{};
    std::memcpy(&address, &a, sizeof a);
    KelMediaAudioPusher pusher(rx.Port(), address);
    KelMediaAudioEncoder encoder(&pusher);
    auto* recorder = new KelMediaAudioRecorder(&encoder, sim);
    const int64_t base = MediaClock::NowMs();
    recorder->SetTimeBase(base);
    pusher.Start();
    encoder.Start();
    recorder->Start();

    // Skip the first half second (connection, encoder start-up).
    Thread::Sleep(500);
    const size_t firstFrame = rx.FrameCount();
    const double cpu0 = ThreadCpuMs(encoder.GetHandle());
    const int64_t t0 = MediaClock::NowMs();
    Thread::Sleep(seconds * 1000);
    const double cpu1 = ThreadCpuMs(encoder.GetHandle());
    const int64_t t1 = MediaClock::NowMs();

    recorder->Stop();
    pusher.Stop();
    encoder.Stop();
    recorder->Release();
    rx.Stop();

    const auto frames = rx.Frames();
    std::vector<double> latency;
    for (size_t i = firstFrame; i < frames.size(); ++i) {
      const double captureUs = (base + static_cast<int64_t>(frames[i].timeStamp)) * 1000.0;
      latency.push_back((frames[i].arrivalUs - captureUs) / 1000.0);
    }
    cpuMsPerS = (cpu1 - cpu0) / ((t1 - t0) / 1000.0);
    p50 = Percentile(latency, 0.50);
    p99 = Percentile(latency, 0.99);
    frameCount = latency.size();
  }
  state.counters["cpu_ms_per_s"] = cpuMsPerS;
  state.counters["latency_ms_p50"] = p50;
  state.counters["latency_ms_p99"] = p99;
  state.counters["frames"] = static_cast<double>(frameCount);
}

// Seconds of audio measured, device rate.
BENCHMARK(BM_AudioChain)
    ->Args({5, 48000})
    ->Args({5, 44100})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
