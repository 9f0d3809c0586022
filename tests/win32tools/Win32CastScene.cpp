// What a cross-system cast of the win32 platform shows and plays: a window
// over the whole primary screen, its left half one colour and its right half
// another, and a 1 kHz tone through the default output (waveOut). Runs for
// the seconds given as its argument (default 30), or until it is ended.
#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr COLORREF kLeft = RGB(200, 40, 120);
constexpr COLORREF kRight = RGB(30, 160, 220);
constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

LRESULT CALLBACK SceneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    RECT left = client;
    left.right = client.right / 2;
    RECT right = client;
    right.left = left.right;
    HBRUSH a = CreateSolidBrush(kLeft);
    HBRUSH b = CreateSolidBrush(kRight);
    FillRect(dc, &left, a);
    FillRect(dc, &right, b);
    DeleteObject(a);
    DeleteObject(b);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// One second of the tone, looped by the device until the program ends.
bool PlayTone(HWAVEOUT* out, WAVEHDR* header, std::vector<int16_t>& samples) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = kRate * 4;
  if (waveOutOpen(out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return false;
  samples.resize(2 * kRate);
  for (int i = 0; i < kRate; ++i) {
    const auto v = static_cast<int16_t>(0.4 * 32767 * std::sin(2 * kPi * 1000.0 * i / kRate));
    samples[2 * i] = samples[2 * i + 1] = v;
  }
  header->lpData = reinterpret_cast<LPSTR>(samples.data());
  header->dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(int16_t));
  header->dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
  header->dwLoops = 0xFFFFFFFF;
  return waveOutPrepareHeader(*out, header, sizeof *header) == MMSYSERR_NOERROR &&
         waveOutWrite(*out, header, sizeof *header) == MMSYSERR_NOERROR;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
  const int seconds = arguments && *arguments ? std::atoi(arguments) : 30;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = SceneProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"KelCastScene";
  if (!RegisterClassW(&windowClass)) return 1;
  HWND window = CreateWindowExW(WS_EX_TOPMOST, L"KelCastScene", L"kelcast scene", WS_POPUP | WS_VISIBLE, 0, 0,
                                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 1;
  HWAVEOUT out = nullptr;
  WAVEHDR header{};
  std::vector<int16_t> samples;
  if (!PlayTone(&out, &header, samples)) return 2;
  SetTimer(window, 1, static_cast<UINT>(seconds) * 1000, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) break;
    DispatchMessageW(&message);
  }
  waveOutReset(out);
  waveOutUnprepareHeader(out, &header, sizeof header);
  waveOutClose(out);
  DestroyWindow(window);
  return 0;
}
