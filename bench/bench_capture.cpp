// Capture pacing and the simulated screen's cost.
//
// BM_CapturePacing/N: the capturer casting the simulated 1920x1080 desktop at
// N frames per second for 10 s, a consumer draining its queue. Counters:
// fps_achieved (frames per second that reached the queue) and
// cpu_ms_per_frame (CPU time of the capture thread per frame, read from the
// thread's own CPU clock before it is stopped) and wakes_per_s (the capture
// thread's context switches per second, from /proc: each sleep that ends is
// one).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "frame/KelListeners.h"
#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"
#include "video/KelCastWindow.h"
#include "video/KelMediaVideoCapturer.h"

using namespace kelcast;

namespace {

class DrainingSink : public IKelVideoCaptureListener {
 public:
  DrainingSink() : worker_([this] { Drain(); }) {}
  ~DrainingSink() override {
    stop_.store(true);
    AbortFrames();
    worker_.join();
  }
  long Frames() const { return frames_.load(); }
  // The thread that pushed the first frame: the capture thread.
  long PusherTid() const { return pusherTid_.load(); }

  bool PushFrame(const std::shared_ptr<VideoCapFrame>& frame) override {
    long none = 0;
    pusherTid_.compare_exchange_strong(none, static_cast<long>(syscall(SYS_gettid)));
    return IKelVideoCaptureListener::PushFrame(frame);
  }

 private:
  void Drain() {
    while (!stop_.load()) {
      std::shared_ptr<VideoCapFrame> f;
      if (PopFrame(f) && f)
        frames_.fetch_add(1);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<long> frames_{0};
  std::atomic<long> pusherTid_{0};
  std::thread worker_;
};

// Voluntary and involuntary context switches of one thread of this process.
long ContextSwitches(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  long total = 0;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
      total += std::stol(line.substr(line.find(':') + 1));
  }
  return total;
}

double ThreadCpuMs(ThreadHandle handle) {
  clockid_t clock;
  if (pthread_getcpuclockid(static_cast<pthread_t>(handle), &clock) != 0) return 0;
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void BM_CapturePacing(benchmark::State& state) {
  const int fps = static_cast<int>(state.range(0));
  KelPlatform::UseSim();
  KelPlatform::Sim().Reset();
  castWindow.store(0);
  double achieved = 0;
  double cpuPerFrame = 0;
  double wakesPerSecond = 0;
  for (auto _ : state) {
    DrainingSink sink;
    KelMediaVideoCapturer capturer(nullptr, SimDesktop::kDesktopWindow);
    capturer.SetListener(&sink);
    capturer.SetDesireFps(67, true, fps);
    capturer.SetWindowInfo();
    capturer.SetCaptureType(false, RECT{0, 0, 1920, 1080}, RECT{});
    capturer.PrepareCapture();
    capturer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm up
    const ThreadHandle handle = capturer.GetHandle();
    const long frames0 = sink.Frames();
    const double cpu0 = ThreadCpuMs(handle);
    const long switches0 = ContextSwitches(sink.PusherTid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long frames = sink.Frames() - frames0;
    const double cpu = ThreadCpuMs(handle) - cpu0;
    const long switches = ContextSwitches(sink.PusherTid()) - switches0;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    capturer.StopWorking();
    capturer.StopCapture(true);
    capturer.Stop();
    achieved = frames / seconds;
    cpuPerFrame = frames > 0 ? cpu / frames : 0;
    wakesPerSecond = switches / seconds;
  }
  state.counters["fps_target"] = fps;
  state.counters["fps_achieved"] = achieved;
  state.counters["cpu_ms_per_frame"] = cpuPerFrame;
  state.counters["wakes_per_s"] = wakesPerSecond;
}
BENCHMARK(BM_CapturePacing)->Arg(40)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One full-screen picture of the simulated desktop with a few windows.
void BM_SimRenderDesktop(benchmark::State& state) {
  KelPlatform::UseSim();
  SimDesktop& sim = KelPlatform::Sim();
  sim.Reset();
  for (int i = 0; i < 8; ++i) {
    SimWindowConfig s;
    s.rect = RECT{100 * i, 60 * i, 100 * i + 800, 60 * i + 600};
    s.colour = 0xFF000000u | (0x203040u * (i + 1));
    s.stripeColour = i % 2 ? 0xFFFFFFFFu : 0;
    sim.AddWindow(s);
  }
  std::vector<uint8_t> out;
  double ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    sim.RenderArea(RECT{0, 0, 1920, 1080}, {}, out);
    benchmark::DoNotOptimize(out.data());
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ms_per_picture"] = ms / static_cast<double>(state.iterations());
  sim.Reset();
}
BENCHMARK(BM_SimRenderDesktop)->Unit(benchmark::kMillisecond);

}  // namespace
