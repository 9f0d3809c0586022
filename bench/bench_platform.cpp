// The real X11 back ends under their own Xvfb (1920x1080).
//
// BM_X11Grab1080/0 and /1: one desktop read per iteration, XShmGetImage of
// the root copied into B,G,R,A (0: RenderArea) or lent in place (1:
// LendArea, as the capture back ends read); counter ms_per_grab.
//
// BM_X11CoveredTestQueries: the window questions of one covered test with
// 50 top-level windows; counter ms_per_pass.
//
// BM_X11Cast1080To720At60: the video chain (capturer -> transcoder ->
// encoder -> pusher, as the casting service wires it) casting the Xvfb
// desktop at 60 frames per second to a 1280x720 receiver for 10 s, a window
// moving across the desktop every 16 ms so that every picture differs, the
// receiver emulator decoding in the same process. Counters: fps (decoded
// pictures per second), latency_ms_p50 / latency_ms_p95 (capture time stamp
// to the receiver holding the unit), cpu_cores (this process, receiver's
// decoding included). The same run then times `ffmpeg -f x11grab ... -c:v
// libx264 -preset superfast -tune zerolatency -f null -` on the same display
// for 10 s: ffmpeg_fps and ffmpeg_cpu_cores.
//
// BM_CursorDraw: what drawing the pointer adds to one 1920x1080 picture:
// the pointer's image and place read through XFixes and alpha-blended into
// the picture (a 32x32 pointer); counter ms_per_picture.
//
// BM_X11CastVsFfmpeg: the sender as a user runs it, `kelcast cast --platform
// x11` (video and sound, PulseAudio on its own server) towards `kelcast
// receiver` (1280x720 at 40 fps) in other processes, then `ffmpeg -f x11grab
// -framerate 40 ... -vf scale=1280:720 -pix_fmt yuv420p -c:v libx264 -preset superfast -tune
// zerolatency -profile:v baseline` at our rate (337.5 kbit/s, capped, half a
// second of buffer, no B-frames, no periodic key frames) to a null output, on
// the same Xvfb with the same moving window, both at once. Each process's
// CPU (from /proc) over the same 10 s after a 3 s warm-up.
// Counters: cpu_ratio_to_ffmpeg (ours over ffmpeg's), cores and
// ffmpeg_cores, fps (pictures our sender pushed per second, from its
// summary) and ffmpeg_fps (pictures ffmpeg encoded per second).
//
//   build/release/bench/bench_platform
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "backends/CastChain.h"
#include "congestion/CtcpController.h"
#include "platform/capture/KelCursorPainter.h"
#include "platform/display/x11/X11DisplaySystem.h"
#include "platform/process/linux/LinuxProcessSystem.h"
#include "platform/screen/x11/X11ScreenSource.h"
#include "platform/window/x11/X11Connection.h"
#include "platform/window/x11/X11WindowSystem.h"
#include "support/PulseServer.h"
#include "support/TestProcess.h"
#include "support/XvfbServer.h"
#include "tools/receiver/VideoStreamReceiver.h"

using namespace kelcast;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A desktop that changes: a striped root and a window crossing it.
class Animator {
 public:
  explicit Animator(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    const Window root = DefaultRootWindow(d_);
    GC gc = XCreateGC(d_, root, 0, nullptr);
    for (int x = 0; x < kWidth; x += 64) {
      XSetForeground(d_, gc, 0x204060u + static_cast<unsigned>(x) * 0x0103u);
      XFillRectangle(d_, root, gc, x, 0, 64, kHeight);
    }
    XFreeGC(d_, gc);
    window_ = XCreateSimpleWindow(d_, root, 0, 0, 480, 360, 0, 0, 0xE0C020);
    XMapWindow(d_, window_);
    XSync(d_, False);
    thread_ = std::thread([this] { Run(); });
  }
  ~Animator() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }

 private:
  void Run() {
    int step = 0;
    while (!stop_.load()) {
      ++step;
      XMoveWindow(d_, window_, (step * 13) % (kWidth - 480), (step * 7) % (kHeight - 360));
      XSync(d_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }
  Display* d_;
  Window window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct RealDesktop {
  RealDesktop() {
    std::string error;
    if (!xvfb.Start(kWidth, kHeight, error)) return;
    connection = X11Connection::Open(xvfb.Display().c_str(), error);
    if (!connection) return;
    screen = std::make_unique<X11ScreenSource>(*connection);
    windows = std::make_unique<X11WindowSystem>(*connection);
    displays = std::make_unique<X11DisplaySystem>(*connection);
    KelPlatform::Install({windows.get(), displays.get(), &processes, screen.get()});
  }
  ~RealDesktop() {
    KelPlatform::UseSim();
    displays.reset();
    windows.reset();
    screen.reset();
    connection.reset();
  }
  bool ok() const { return screen != nullptr; }

  XvfbServer xvfb;
  std::unique_ptr<X11Connection> connection;
  std::unique_ptr<X11ScreenSource> screen;
  std::unique_ptr<X11WindowSystem> windows;
  std::unique_ptr<X11DisplaySystem> displays;
  LinuxProcessSystem processes;
};

void BM_X11Grab1080(benchmark::State& state) {
  RealDesktop desktop;
  if (!desktop.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Animator animator(desktop.xvfb.Display());
  std::vector<uint8_t> out;
  KelScreenLease lease;
  const bool lend = state.range(0) == 1;
  double ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const RECT all{0, 0, kWidth, kHeight};
    if (lend ? !desktop.screen->LendArea(all, lease) : !desktop.screen->RenderArea(all, {}, out)) {
      state.SkipWithError("grab failed");
      break;
    }
    benchmark::DoNotOptimize(lend ? lease.data : out.data());
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ms_per_grab"] = ms / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["shm"] = desktop.screen->ShmReads() > 0 ? 1 : 0;
  lease.Drop();
}
BENCHMARK(BM_X11Grab1080)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the capturer's covered test asks per pass when it casts a window: the
// top-level windows and, for each, the questions of the test (50 windows).
void BM_X11CoveredTestQueries(benchmark::State& state) {
  RealDesktop desktop;
  if (!desktop.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Display* d = XOpenDisplay(desktop.xvfb.Display().c_str());
  for (int i = 0; i < 50; ++i) {
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20 * i, 10 * i, 300, 200, 0, 0,
                                         0x101010u * static_cast<unsigned>(i % 16));
    XStoreName(d, w, "a window");
    XMapWindow(d, w);
  }
  XSync(d, False);
  IWindowSystem& windows = *desktop.windows;
  double ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (HWND w : windows.EnumTopLevelWindows()) {
      RECT r;
      if (!windows.IsWindow(w) || windows.GetOwner(w) != 0 || !windows.IsWindowVisible(w) ||
          windows.GetParent(w) != 0) {
        continue;
      }
      benchmark::DoNotOptimize(windows.GetClassName(w));
      if (!windows.GetExtendedFrameBounds(w, r)) windows.GetWindowRect(w, r);
      benchmark::DoNotOptimize(windows.GetWindowText(w));
    }
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ms_per_pass"] = ms / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  XCloseDisplay(d);
}
BENCHMARK(BM_X11CoveredTestQueries)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_X11Cast1080To720At60(benchmark::State& state) {
  constexpr int kSeconds = 10;
  RealDesktop desktop;
  if (!desktop.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Animator animator(desktop.xvfb.Display());
  CtcpController::GetInstance().Reset();
  for (auto _ : state) {
    VideoStreamReceiver receiver(false);
    if (!receiver.Listen(0)) {
      state.SkipWithError("no receiver");
      return;
    }
    double fps = 0;
    double cores = 0;
    std::vector<int64_t> latencies;
    {
      CastChain chain(nullptr, receiver.Port(), 0, 1280, 720, 60);
      if (!chain.Start()) {
        state.SkipWithError("the chain did not start");
        return;
      }
      receiver.WaitForFrames(30, 10000);  // warmed up
      const size_t frames0 = receiver.GetTotals().frames;
      const double cpu0 = CpuSeconds(RUSAGE_SELF);
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      fps = static_cast<double>(receiver.GetTotals().frames - frames0) / seconds;
      cores = (CpuSeconds(RUSAGE_SELF) - cpu0) / seconds;
      for (const auto& f : receiver.Frames())
        latencies.push_back(f.arrivalMs - chain.TimeBase() - static_cast<int64_t>(f.timeStamp));
      chain.Stop();
    }
    receiver.Shutdown();
    std::sort(latencies.begin(), latencies.end());
    auto at = [&latencies](double q) {
      return latencies.empty() ? 0.0
                               : static_cast<double>(latencies[static_cast<size_t>(q * (latencies.size() - 1))]);
    };
    state.counters["fps"] = fps;
    state.counters["latency_ms_p50"] = at(0.5);
    state.counters["latency_ms_p95"] = at(0.95);
    state.counters["cpu_cores"] = cores;

    // ffmpeg on the same display, same animation, same length.
    const std::string log = "/tmp/kel-bench-ffmpeg-" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    const double child0 = CpuSeconds(RUSAGE_CHILDREN);
    TestProcess ffmpeg;
    const auto f0 = std::chrono::steady_clock::now();
    if (ffmpeg.Start({"ffmpeg", "-nostdin", "-f", "x11grab", "-video_size", "1920x1080",
                      "-framerate", "60", "-i", desktop.xvfb.Display(), "-t",
                      std::to_string(kSeconds), "-vf", "scale=1280:720", "-c:v", "libx264",
                      "-preset", "superfast", "-tune", "zerolatency", "-f", "null", "-"},
                     {}, log)) {
      ffmpeg.Wait((kSeconds + 20) * 1000);
      ffmpeg.Stop();
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
      std::ifstream in(log);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::regex frameRe("frame=\\s*([0-9]+)");
      long frames = 0;
      for (std::sregex_iterator it(text.begin(), text.end(), frameRe), end; it != end; ++it)
        frames = std::stol((*it)[1]);
      std::remove(log.c_str());
      state.counters["ffmpeg_fps"] = static_cast<double>(frames) / kSeconds;
      state.counters["ffmpeg_cpu_cores"] = (CpuSeconds(RUSAGE_CHILDREN) - child0) / wall;
    }
  }
  CtcpController::GetInstance().Reset();
}
BENCHMARK(BM_X11Cast1080To720At60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A square pointer of one colour on the root, hot spot in its middle.
void DefinePointer(Display* d, int side, int x, int y) {
  const Window root = DefaultRootWindow(d);
  const Pixmap bits = XCreatePixmap(d, root, static_cast<unsigned>(side), static_cast<unsigned>(side), 1);
  GC gc = XCreateGC(d, bits, 0, nullptr);
  XSetForeground(d, gc, 1);
  XFillRectangle(d, bits, gc, 0, 0, static_cast<unsigned>(side), static_cast<unsigned>(side));
  XFreeGC(d, gc);
  XColor white{};
  white.red = white.green = white.blue = 0xFFFF;
  white.flags = DoRed | DoGreen | DoBlue;
  const Cursor cursor = XCreatePixmapCursor(d, bits, bits, &white, &white,
                                            static_cast<unsigned>(side / 2),
                                            static_cast<unsigned>(side / 2));
  XFreePixmap(d, bits);
  XDefineCursor(d, root, cursor);
  XFreeCursor(d, cursor);
  XWarpPointer(d, None, root, 0, 0, 0, 0, x, y);
  XSync(d, False);
}

void BM_CursorDraw(benchmark::State& state) {
  RealDesktop desktop;
  if (!desktop.ok()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Display* d = XOpenDisplay(desktop.xvfb.Display().c_str());
  DefinePointer(d, 32, 900, 500);
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4, 0x80);
  KelCursorImage cursor;
  const RECT area{0, 0, kWidth, kHeight};
  double ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!desktop.screen->GetCursorImage(cursor) ||
        !KelCursorPainter::Draw(cursor, area, picture.data())) {
      state.SkipWithError("no pointer drawn");
      break;
    }
    benchmark::DoNotOptimize(picture.data());
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ms_per_picture"] = ms / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  XCloseDisplay(d);
}
BENCHMARK(BM_CursorDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// utime + stime of a running process, in seconds; -1 once it is gone.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');  // the name may hold spaces
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The CPU each process uses over the same `seconds` after `warmUp`, in
// cores (-1 for one that ended).
std::vector<double> CoresOver(const std::vector<pid_t>& pids, int warmUp, int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(warmUp));
  std::vector<double> c0;
  for (pid_t pid : pids) c0.push_back(ProcessCpuSeconds(pid));
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::vector<double> cores;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (size_t i = 0; i < pids.size(); ++i) {
    const double c1 = ProcessCpuSeconds(pids[i]);
    cores.push_back(c0[i] < 0 || c1 < 0 ? -1 : (c1 - c0[i]) / wall);
  }
  return cores;
}

void BM_X11CastVsFfmpeg(benchmark::State& state) {
  constexpr int kWarmUp = 3;
  constexpr int kMeasured = 10;
  constexpr int kRun = kWarmUp + kMeasured + 2;
  XvfbServer xvfb;
  PulseServer pulse;
  std::string error;
  if (!xvfb.Start(kWidth, kHeight, error) || !pulse.Start(error)) {
    state.SkipWithError(("no Xvfb or PulseAudio: " + error).c_str());
    return;
  }
  Animator animator(xvfb.Display());
  const std::string folder = pulse.Folder();
  for (auto _ : state) {
    // Ours: the receiver in its own process, so that only the sender is counted.
    const std::string receiverLog = folder + "/receiver.log";
    TestProcess receiver;
    if (!receiver.Start({KELCAST_BINARY, "receiver", "--seconds", std::to_string(kRun + 20),
                         "--display", "1280x720", "--fps", "40"},
                        {"DISPLAY="}, receiverLog)) {
      state.SkipWithError("kelcast receiver did not start");
      return;
    }
    long port = -1;
    for (int i = 0; i < 1000 && port < 0; ++i) {
      const std::string text = ReadFile(receiverLog);
      const size_t at = text.find("listening on 127.0.0.1:");
      if (at != std::string::npos) port = std::strtol(text.c_str() + at + 23, nullptr, 10);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string castLog = folder + "/cast.json";
    TestProcess cast;
    if (port <= 0 ||
        !cast.Start({KELCAST_BINARY, "cast", "--receiver", "127.0.0.1:" + std::to_string(port),
                     "--seconds", std::to_string(kRun), "--platform", "x11", "--json"},
                    {"DISPLAY=" + xvfb.Display(), "PULSE_SERVER=" + pulse.Server()}, castLog)) {
      state.SkipWithError("kelcast cast did not start");
      return;
    }
    // ffmpeg at the same time on the same display, so that both see the
    // same machine: the ratio holds while other work comes and goes.
    const std::string ffmpegLog = folder + "/ffmpeg.log";
    TestProcess ffmpeg;
    if (!ffmpeg.Start({"ffmpeg", "-nostdin", "-f", "x11grab", "-video_size", "1920x1080",
                       "-framerate", "40", "-i", xvfb.Display(), "-t", std::to_string(kRun), "-vf",
                       "scale=1280:720", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                       "superfast", "-tune", "zerolatency", "-profile:v", "baseline", "-b:v",
                       "337.5k", "-maxrate", "337.5k", "-bufsize", "168k", "-bf", "0",
                       "-x264-params", "keyint=infinite", "-f", "null", "-"},
                      {}, ffmpegLog)) {
      state.SkipWithError("ffmpeg did not start");
      return;
    }
    const std::vector<double> cores = CoresOver({cast.Pid(), ffmpeg.Pid()}, kWarmUp, kMeasured);
    const double ours = cores[0];
    const double theirs = cores[1];
    cast.Wait((kRun + 20) * 1000);
    receiver.Stop();
    ffmpeg.Wait((kRun + 20) * 1000);
    ffmpeg.Stop();
    const std::string summary = ReadFile(castLog);
    auto number = [&summary](const char* key) {
      std::smatch m;
      return std::regex_search(summary, m, std::regex(std::string("\"") + key + "\":([0-9.]+)"))
                 ? std::stod(m[1])
                 : 0.0;
    };
    const double castSeconds = number("cast_seconds");
    const double fps = castSeconds > 0 ? number("frames_pushed") / castSeconds : 0;
    const std::string text = ReadFile(ffmpegLog);
    long frames = 0;
    const std::regex frameRe("frame=\\s*([0-9]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), frameRe), end; it != end; ++it)
      frames = std::stol((*it)[1]);
    state.counters["cores"] = ours;
    state.counters["ffmpeg_cores"] = theirs;
    state.counters["cpu_ratio_to_ffmpeg"] = theirs > 0 ? ours / theirs : 0;
    state.counters["fps"] = fps;
    state.counters["ffmpeg_fps"] = static_cast<double>(frames) / kRun;
    if (ours <= 0 || fps <= 0) state.SkipWithError(("the cast failed: " + summary).c_str());
  }
}
BENCHMARK(BM_X11CastVsFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
