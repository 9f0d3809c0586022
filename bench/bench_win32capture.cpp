// The Win32 capture paths' cost, built for Windows (under Wine here: the
// figures are Wine's GDI over its X display, not Windows').
//
// BM_GdiGrab1080: one grab of the 1920x1080 desktop through the GDI back end
// (BitBlt with CAPTUREBLT into the DIB section, alpha set while copying out).
// BM_PrintWindowGrab: one 640x480 window's own content through the window
// back end's source call (PrintWindow). Counter: ms_per_grab.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/KelPlatform.h"
#include "platform/capture/KelGDIScreenCapture.h"
#include "platform/screen/win32/Win32ScreenSource.h"

using namespace kelcast;

namespace {

std::unique_ptr<Win32ScreenSource> OpenScreen(benchmark::State& state) {
  std::string error;
  auto screen = Win32ScreenSource::Open(error);
  if (!screen) state.SkipWithError(error.c_str());
  return screen;
}

void SetMsPerGrab(benchmark::State& state, std::chrono::steady_clock::duration spent) {
  const double ms = std::chrono::duration<double, std::milli>(spent).count();
  state.counters["ms_per_grab"] = state.iterations() ? ms / state.iterations() : 0.0;
}

void BM_GdiGrab1080(benchmark::State& state) {
  auto screen = OpenScreen(state);
  if (!screen) return;
  KelPlatform::Install({nullptr, nullptr, nullptr, screen.get()});
  KelGDIScreenCapture gdi;
  if (!gdi.Init(nullptr, RECT{0, 0, 1920, 1080})) {
    state.SkipWithError("GDI back end did not open");
    return;
  }
  KelCaptureImage image;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!gdi.Capture(image)) {
      state.SkipWithError("grab failed");
      break;
    }
    benchmark::DoNotOptimize(image.data);
  }
  SetMsPerGrab(state, std::chrono::steady_clock::now() - start);
  gdi.Release();
  KelPlatform::UseSim();
}
BENCHMARK(BM_GdiGrab1080)->Unit(benchmark::kMillisecond)->UseRealTime();

LRESULT CALLBACK PaintGrey(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PRINTCLIENT || message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = message == WM_PAINT ? BeginPaint(window, &ps) : reinterpret_cast<HDC>(wParam);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    if (message == WM_PAINT) EndPaint(window, &ps);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void BM_PrintWindowGrab(benchmark::State& state) {
  auto screen = OpenScreen(state);
  if (!screen) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &PaintGrey;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KelBenchWindow";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, L"KelBenchWindow", L"bench", WS_POPUP | WS_VISIBLE, 100, 100,
                                640, 480, nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) {
    state.SkipWithError("no window");
    return;
  }
  std::vector<uint8_t> out;
  RECT rect;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!screen->RenderWindow(window, rect, out)) {
      state.SkipWithError("PrintWindow failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetMsPerGrab(state, std::chrono::steady_clock::now() - start);
  DestroyWindow(window);
}
BENCHMARK(BM_PrintWindowGrab)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
