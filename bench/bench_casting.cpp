// The casting service end to end, in one process as the demo runs it.
//
// BM_CastThroughService: the simulated 1920x1080 desktop (a bouncing window)
// and a tone cast through KelMediaStreamPlayService to the receiver emulator
// on 127.0.0.1, whose display is 1280x720 and which asks for 40 frames per
// second, for 10 s. Counters, all from the receiver's decoded pictures:
// fps_achieved, latency_ms_p50 and latency_ms_p95 (capture stamp to decoded
// picture), first_frame_ms (Start, handshake included, to the first decoded
// picture), cpu_cores (the whole process's CPU time over the cast, the
// receiver's decoding included), wakes_per_s (context switches of the whole
// process per second of casting) and frames_decoded.
//
// BM_CastCpu: the same cast (the demo's configuration) for 10 s, with the
// counters cores, latency_ms_p50, latency_ms_p95, first_frame_ms and
// video_kbps, and each stage's p50 and p95 (grab_ms_p50, ...).
//
// BM_AvSync: the same cast for KEL_AVSYNC_SECONDS (default 60) with the
// receiver's audio minus video presentation offset (av_offset_ms, p50) and
// its drift (av_drift_ms_per_min).
//
// BM_Resume: the same cast (640x360 at the receiver) through HostCaster,
// whose receiver is killed (every socket closed at once) and started again
// on the same port 200 ms later, 20 times. resume_ms_p50 and resume_ms_max:
// from the new receiver listening to the first picture it decoded. Then the
// video connection, through a proxy, is reset 20 times: detect_ms_p50 and
// detect_ms_max, from the reset to the host's loss event.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/MediaClock.h"
#include "platform/KelPlatform.h"
#include "support/TcpFaultProxy.h"
#include "tools/cli/CastSummary.h"
#include "tools/cli/HostCaster.h"
#include "tools/cli/LocalCast.h"
#include "tools/cli/SimAnimation.h"
#include "tools/receiver/CastingPeer.h"
#include "tools/receiver/ReceiverEmulator.h"

using namespace kelcast;

namespace {

long ContextSwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

void BM_CastThroughService(benchmark::State& state) {
  LocalCast::Options options;
  options.seconds = 10;
  options.sourceWidth = 1920;
  options.sourceHeight = 1080;
  options.receiverWidth = 1280;
  options.receiverHeight = 720;
  options.framesPerSecond = 40;
  CastSummary summary;
  double wakesPerSecond = 0;
  for (auto _ : state) {
    LocalCast cast(options);
    std::string error;
    if (!cast.Open(&error) || !cast.Start(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const long switches0 = ContextSwitches();
    const auto t0 = std::chrono::steady_clock::now();
    cast.Cast(nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    wakesPerSecond = static_cast<double>(ContextSwitches() - switches0) / seconds;
    summary = cast.Finish();
  }
  state.counters["fps_achieved"] = summary.fps;
  state.counters["latency_ms_p50"] = summary.latencyMsP50;
  state.counters["latency_ms_p95"] = summary.latencyMsP95;
  state.counters["first_frame_ms"] = summary.firstFrameMs;
  state.counters["cpu_cores"] = summary.cpuCores;
  state.counters["wakes_per_s"] = wakesPerSecond;
  state.counters["frames_decoded"] = static_cast<double>(summary.framesDecoded);
}
BENCHMARK(BM_CastThroughService)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

LocalCast::Options DemoOptions(int seconds) {
  LocalCast::Options options;
  options.seconds = seconds;
  options.sourceWidth = 1920;
  options.sourceHeight = 1080;
  options.receiverWidth = 1280;
  options.receiverHeight = 720;
  options.framesPerSecond = 40;
  return options;
}

// One cast; false (the benchmark told) when it does not start.
bool CastOnce(benchmark::State& state, const LocalCast::Options& options, CastSummary& summary) {
  LocalCast cast(options);
  std::string error;
  if (!cast.Open(&error) || !cast.Start(&error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  cast.Cast(nullptr);
  summary = cast.Finish();
  return true;
}

void BM_CastCpu(benchmark::State& state) {
  CastSummary summary;
  for (auto _ : state) {
    if (!CastOnce(state, DemoOptions(10), summary)) return;
  }
  state.counters["cores"] = summary.cpuCores;
  state.counters["latency_ms_p50"] = summary.latencyMsP50;
  state.counters["latency_ms_p95"] = summary.latencyMsP95;
  state.counters["first_frame_ms"] = summary.firstFrameMs;
  state.counters["video_kbps"] = summary.videoKbps;
  state.counters["fps"] = summary.fps;
  for (const CastSummary::Stage& s : summary.stages) {
    state.counters[s.name + "_ms_p50"] = s.p50Ms;
    state.counters[s.name + "_ms_p95"] = s.p95Ms;
  }
}
BENCHMARK(BM_CastCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_AvSync(benchmark::State& state) {
  int seconds = 60;
  if (const char* text = std::getenv("KEL_AVSYNC_SECONDS")) seconds = std::max(5, std::atoi(text));
  CastSummary summary;
  for (auto _ : state) {
    if (!CastOnce(state, DemoOptions(seconds), summary)) return;
  }
  state.counters["seconds"] = seconds;
  state.counters["av_offset_ms"] = summary.avOffsetMs;
  state.counters["av_drift_ms_per_min"] = summary.avDriftMsPerMin;
  state.counters["audio_seconds"] = summary.audioSeconds;
  state.counters["fps"] = summary.fps;
}
BENCHMARK(BM_AvSync)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A receiver emulator with its casting side, as `kelcast receiver` runs it.
struct Receiver {
  ReceiverEmulator emulator;
  CastingPeer casting{emulator};
  bool Attach() {
    casting.SetDisplay(640, 360, 40);
    return casting.Attach();
  }
  bool Open(uint16_t port) { return (casting.VideoPort() != 0 || Attach()) && emulator.Listen(port); }
  ~Receiver() {
    emulator.Shutdown();
    casting.Shutdown();
  }
};

bool Within(int timeoutMs, const std::function<bool()>& done) {
  const int64_t until = MediaClock::NowMs() + timeoutMs;
  while (!done()) {
    if (MediaClock::NowMs() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void BM_Resume(benchmark::State& state) {
  constexpr int kCycles = 20;
  KelPlatform::UseSim();
  SimAnimation animation;
  animation.Start(1280, 720);
  std::vector<double> resume;
  std::vector<double> detect;
  for (auto _ : state) {
    auto receiver = std::make_unique<Receiver>();
    if (!receiver->Open(0)) {
      state.SkipWithError("the receiver cannot listen");
      return;
    }
    const uint16_t port = receiver->emulator.Port();
    std::unique_ptr<TcpFaultProxy> videoProxy;
    HostCaster caster;
    caster.SetReconnectSeconds(10);
    std::string error;
    if (!caster.Connect("127.0.0.1", port) || !caster.Start(5000, &error) ||
        !receiver->emulator.Video()->WaitForFrames(3, 10000)) {
      state.SkipWithError(("the cast did not start: " + error).c_str());
      return;
    }
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      receiver.reset();  // killed: every socket closes at once
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      receiver = std::make_unique<Receiver>();
      if (cycle == kCycles - 1) {
        // The last receiver's video port sits behind the proxy, for detect_ms.
        videoProxy.reset();
        if (!receiver->Attach()) break;
        videoProxy = std::make_unique<TcpFaultProxy>(receiver->casting.VideoPort());
        if (!videoProxy->Start()) break;
        receiver->casting.SetAnnouncedMediaPorts(videoProxy->Port(), 0);
      }
      if (!receiver->Open(port)) {
        state.SkipWithError("the receiver cannot listen again on its port");
        return;
      }
      const int64_t listening = MediaClock::NowMs();
      if (!receiver->emulator.Video()->WaitForFrames(1, 10000)) {
        state.SkipWithError("no picture after a restart");
        return;
      }
      resume.push_back(
          static_cast<double>(receiver->emulator.Video()->Frames().front().decodedMs - listening));
    }
    if (!videoProxy) {
      state.SkipWithError("no proxy");
      return;
    }
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      const int resumes = caster.Reconnects();
      const int64_t reset = MediaClock::NowMs();
      videoProxy->ResetAll();
      if (!Within(5000, [&] { return caster.LastLossMs() >= reset; }) ||
          !Within(10000, [&] { return caster.Reconnects() > resumes; })) {
        state.SkipWithError("a reset was not repaired");
        return;
      }
      detect.push_back(static_cast<double>(caster.LastLossMs() - reset));
      const uint64_t frames = receiver->emulator.Video()->GetTotals().frames;
      receiver->emulator.Video()->WaitForFrames(frames + 2, 5000);
    }
    caster.Stop();
  }
  animation.Stop();
  state.counters["resume_ms_p50"] = CastSummary::Percentile(resume, 50);
  state.counters["resume_ms_max"] = CastSummary::Percentile(resume, 100);
  state.counters["detect_ms_p50"] = CastSummary::Percentile(detect, 50);
  state.counters["detect_ms_max"] = CastSummary::Percentile(detect, 100);
}
BENCHMARK(BM_Resume)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
