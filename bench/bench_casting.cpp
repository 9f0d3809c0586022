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
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "tools/cli/LocalCast.h"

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

}  // namespace
