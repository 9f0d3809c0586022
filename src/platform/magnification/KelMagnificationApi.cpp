/*
 * Imitates hidden windows, a magnifier control, message queues and timers in process memory, all
 * kept in one State behind one mutex. A caller registers a class, creates a host of it and a
 * control under the host, then sets the filter and callback; SetWindowSource renders through the
 * platform screen and runs the callback on the calling thread. Posted messages and due timers come
 * out of GetMessage, and DispatchMessage passes them to the procedure of the window's class.
 * Rendering, callbacks and window procedures run with the mutex released, because they may call
 * back in and the mutex is not recursive.
 */
#include "platform/magnification/KelMagnificationApi.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/KelPlatform.h"

namespace kelcast {

namespace {

using Clock = std::chrono::steady_clock;

// Hosts and controls share this record. A non-null pixels pointer marks a control, and the calls
// meant for controls test it to refuse hosts.
struct WindowEntry {
  std::wstring className;
  HWND parent = 0;
  intptr_t userData = 0;
  uint32_t style = 0;
  // Magnifier control only.
  MagImageScalingCallback callback = nullptr;
  std::vector<HWND> filter;
  // Shared so that SetWindowSource can keep the buffer alive if the control is destroyed during a
  // render.
  std::shared_ptr<std::vector<uint8_t>> pixels;
};

// Window and id together identify a timer; thread is the one that called SetTimer, and only its
// GetMessage reports the ticks.
struct Timer {
  HWND window = 0;
  uintptr_t id = 0;
  DWORD thread = 0;
  std::chrono::milliseconds period{0};
  Clock::time_point due;
};

// The mutex guards every other field. All waiting threads share the one condition variable, so a
// wake-up reaches each of them and each checks for itself whether anything is due.
struct State {
  std::mutex mutex;
  std::condition_variable posted;
  std::map<std::wstring, KelMagnificationApi::WindowProc> classes;
  std::map<HWND, WindowEntry> windows;
  // Raised by 4 before use, so the first handle is made from 0x00700004 and the second from
  // 0x00700008. Reset does not rewind it, which keeps stale handles from matching windows made
  // afterwards.
  uint32_t nextWindow = 0x00700000;
  std::map<DWORD, std::deque<KelMagnificationApi::Message>> queues;
  std::vector<Timer> timers;
  bool failInitialize = false;
  bool failCallback = false;
  std::vector<HWND> lastFilter;
  int filterCalls = 0;
  int sources = 0;
  int initialised = 0;
};

// Never destroyed: worker threads may still call in while the process exits.
State& S() {
  static State* s = new State();
  return *s;
}

// Atomic because ids are drawn without the mutex. Starting at 1000 keeps 0 free to mean no thread,
// which PostThreadMessage refuses.
std::atomic<DWORD> g_nextThreadId{1000};

}  // namespace

bool KelMagnificationApi::Initialize() {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (S().failInitialize) return false;
  ++S().initialised;
  return true;
}

// The count stops at zero, so a surplus call changes nothing and still returns true.
bool KelMagnificationApi::Uninitialize() {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (S().initialised > 0) --S().initialised;
  return true;
}

// emplace leaves an existing entry alone, so for a name already taken the first procedure stays in
// force.
DWORD KelMagnificationApi::RegisterWindowClass(const std::wstring& name, WindowProc proc) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (!S().classes.emplace(name, proc).second) return kErrorClassAlreadyExists;
  return 0;
}

// Windows of the class stay alive; DispatchMessage then finds no procedure for them and returns 0.
bool KelMagnificationApi::UnregisterWindowClass(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().classes.erase(name) > 0;
}

// The rectangle is ignored, since picture sizes come from the source passed to SetWindowSource.
HWND KelMagnificationApi::CreateHostWindow(const std::wstring& className, const RECT&) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (!S().classes.count(className)) return 0;
  const HWND h = HandleFromNumber<HWND>(S().nextWindow += 4);
  S().windows[h].className = className;
  return h;
}

HWND KelMagnificationApi::CreateMagnifierControl(HWND host, const RECT&) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (!S().windows.count(host)) return 0;
  const HWND h = HandleFromNumber<HWND>(S().nextWindow += 4);
  WindowEntry& e = S().windows[h];
  e.className = L"Magnifier";
  e.parent = host;
  e.pixels = std::make_shared<std::vector<uint8_t>>();
  return h;
}

// Removes the window, then whatever names it as parent. A control destroyed after its host is
// already gone, so that call returns false and changes nothing. No message is sent to the window's
// procedure.
bool KelMagnificationApi::DestroyWindow(HWND window) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (!S().windows.erase(window)) return false;
  // Children and timers go with the window.
  for (auto it = S().windows.begin(); it != S().windows.end();)
    it = it->second.parent == window ? S().windows.erase(it) : std::next(it);
  auto& t = S().timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.window == window; }),
          t.end());
  return true;
}

bool KelMagnificationApi::IsWindow(HWND window) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().windows.count(window) > 0;
}

// A result of 0 means either a host, which has no parent, or an unknown window; IsWindow tells
// them apart.
HWND KelMagnificationApi::GetParent(HWND window) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().windows.find(window);
  return it == S().windows.end() ? 0 : it->second.parent;
}

std::wstring KelMagnificationApi::GetClassName(HWND window) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().windows.find(window);
  return it == S().windows.end() ? std::wstring() : it->second.className;
}

void KelMagnificationApi::SetUserData(HWND window, intptr_t value) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().windows.find(window);
  if (it != S().windows.end()) it->second.userData = value;
}

intptr_t KelMagnificationApi::GetUserData(HWND window) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().windows.find(window);
  return it == S().windows.end() ? 0 : it->second.userData;
}

uint32_t KelMagnificationApi::GetStyle(HWND window) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().windows.find(window);
  return it == S().windows.end() ? 0 : it->second.style;
}

void KelMagnificationApi::SetStyle(HWND window, uint32_t style) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().windows.find(window);
  if (it != S().windows.end()) it->second.style = style;
}

// Refuses unknown windows, hosts, and every call while the failure knob is set. A null callback is
// accepted: SetWindowSource then renders and succeeds without calling anyone.
bool KelMagnificationApi::SetImageScalingCallback(HWND control, MagImageScalingCallback callback) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().windows.find(control);
  if (it == S().windows.end() || !it->second.pixels || S().failCallback) return false;
  it->second.callback = callback;
  return true;
}

// Replaces the whole list rather than adding to it; a count of 0 clears it, and windows may then
// be null. The records change only once the checks have passed, so refused calls leave no trace in
// them.
bool KelMagnificationApi::SetWindowFilterList(HWND control, uint32_t mode, int count,
                                              const HWND* windows) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().windows.find(control);
  if (it == S().windows.end() || !it->second.pixels || mode != kMagFilterModeExclude) return false;
  if (count < 0 || (count > 0 && !windows)) return false;
  it->second.filter.assign(windows, windows + count);
  S().lastFilter = it->second.filter;
  ++S().filterCalls;
  return true;
}

// Copies what it needs under the lock and works from the copies, so the filter and callback may
// change meanwhile without affecting this picture. The control's buffer is reused by its next
// render, so a callback must copy any pixels it wants to keep.
bool KelMagnificationApi::SetWindowSource(HWND control, const RECT& source) {
  MagImageScalingCallback callback;
  std::vector<HWND> filter;
  std::shared_ptr<std::vector<uint8_t>> pixels;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().windows.find(control);
    if (it == S().windows.end() || !it->second.pixels) return false;
    callback = it->second.callback;
    filter = it->second.filter;
    pixels = it->second.pixels;
    // Counted before rendering, so a render that fails below is included.
    ++S().sources;
  }
  // Render and call back without our lock: the callback asks about windows.
  if (!KelPlatform::Screen().RenderArea(source, filter, *pixels)) return false;
  if (!callback) return true;
  MAGIMAGEHEADER header;
  // Rows are described as tightly packed, 4 bytes a pixel: a source 1920 wide gives a stride of
  // 7680. The offset keeps its default of 0.
  header.width = static_cast<uint32_t>(RectWidth(source));
  header.height = static_cast<uint32_t>(RectHeight(source));
  header.format = kGuidWicPixelFormat32bppRGBA;
  header.stride = header.width * 4;
  header.cbSize = pixels->size();
  // Nothing is scaled, so the same header and rectangle serve as source and destination, and there
  // is no destination buffer. The callback's result is ignored.
  callback(control, pixels->data(), header, nullptr, header, source, source, nullptr);
  return true;
}

// A thread gets its number on its first call and keeps it for life. It is unrelated to the
// operating system's thread id.
DWORD KelMagnificationApi::GetCurrentThreadId() {
  thread_local const DWORD id = g_nextThreadId.fetch_add(1);
  return id;
}

// Creates the queue if need be, so a message posted before the target thread first calls
// GetMessage waits for it. The message carries window 0, for which DispatchMessage finds no entry
// and returns 0.
bool KelMagnificationApi::PostThreadMessage(DWORD threadId, uint32_t message, uintptr_t wParam,
                                            intptr_t lParam) {
  if (threadId == 0) return false;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().queues[threadId].push_back(Message{0, message, wParam, lParam});
  S().posted.notify_all();
  return true;
}

// Setting the same window and id again replaces the timer and restarts its period, and ticks then
// go to the latest caller's thread.
bool KelMagnificationApi::SetTimer(HWND window, uintptr_t id, uint32_t milliseconds) {
  const DWORD thread = GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(S().mutex);
  if (!S().windows.count(window)) return false;
  auto& timers = S().timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.window == window && t.id == id; }),
               timers.end());
  // With a period of 0 the timer would be due at every GetMessage, and the thread would never
  // sleep.
  const auto period = std::chrono::milliseconds(std::max<uint32_t>(milliseconds, 1));
  timers.push_back(Timer{window, id, thread, period, Clock::now() + period});
  S().posted.notify_all();
  return true;
}

// Ticks are never queued, so none is left to be fetched once the timer is gone.
bool KelMagnificationApi::KillTimer(HWND window, uintptr_t id) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto& timers = S().timers;
  const auto before = timers.size();
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [&](const Timer& t) { return t.window == window && t.id == id; }),
               timers.end());
  return timers.size() != before;
}

// Posted messages come first, then due timers in the order they were set, and only then does the
// thread sleep. Each wake-up starts again from the top, so one meant for another thread does no
// harm.
int KelMagnificationApi::GetMessage(Message& message) {
  const DWORD thread = GetCurrentThreadId();
  std::unique_lock<std::mutex> lock(S().mutex);
  for (;;) {
    // Looked up anew in each round, because Reset may clear the map during the wait and leave an
    // earlier reference dangling.
    auto& queue = S().queues[thread];
    if (!queue.empty()) {
      message = queue.front();
      queue.pop_front();
      // The quit message is removed like the others, so 0 is returned once for each one posted.
      return message.message == kWmQuit ? 0 : 1;
    }
    // Timers make no queue entries: a due one is reported when asked, as
    // the system does, so a slow tick never piles up messages.
    Clock::time_point next = Clock::time_point::max();
    const auto now = Clock::now();
    for (auto& t : S().timers) {
      if (t.thread != thread) continue;
      if (t.due <= now) {
        // Counted from now, not from the missed time: a 100 ms timer due at 1000 but fetched at
        // 1350 is next due at 1450, and the ticks between are dropped.
        t.due = now + t.period;
        message = Message{t.window, kWmTimer, t.id, 0};
        return 1;
      }
      next = std::min(next, t.due);
    }
    // The maximum stands for no timer on this thread, so only a notification can end the wait.
    if (next == Clock::time_point::max())
      S().posted.wait(lock);
    else
      S().posted.wait_until(lock, next);
  }
}

// The procedure is found by class name at dispatch time and runs unlocked, so it may create,
// destroy or query windows.
intptr_t KelMagnificationApi::DispatchMessage(const Message& message) {
  WindowProc proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto w = S().windows.find(message.window);
    if (w == S().windows.end()) return 0;
    auto c = S().classes.find(w->second.className);
    if (c != S().classes.end()) proc = c->second;
  }
  return proc ? proc(message.window, message.message, message.wParam, message.lParam) : 0;
}

void KelMagnificationApi::FailInitialize(bool fail) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().failInitialize = fail;
}

void KelMagnificationApi::FailScalingCallback(bool fail) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().failCallback = fail;
}

std::vector<HWND> KelMagnificationApi::LastFilterList() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().lastFilter;
}

int KelMagnificationApi::FilterListCalls() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().filterCalls;
}

int KelMagnificationApi::SourcesRendered() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().sources;
}

// Controls count too: one host with its control gives 2.
int KelMagnificationApi::LiveWindows() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return static_cast<int>(S().windows.size());
}

int KelMagnificationApi::InitializeCount() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().initialised;
}

namespace {

// The statics above behind the interface.
class OwnMagnification : public IMagnificationSystem {
 public:
  using Api = KelMagnificationApi;
  bool Initialize() override { return Api::Initialize(); }
  bool Uninitialize() override { return Api::Uninitialize(); }
  DWORD RegisterWindowClass(const std::wstring& name, WindowProc proc) override {
    return Api::RegisterWindowClass(name, proc);
  }
  bool UnregisterWindowClass(const std::wstring& name) override {
    return Api::UnregisterWindowClass(name);
  }
  HWND CreateHostWindow(const std::wstring& className, const RECT& rect) override {
    return Api::CreateHostWindow(className, rect);
  }
  HWND CreateMagnifierControl(HWND host, const RECT& rect) override {
    return Api::CreateMagnifierControl(host, rect);
  }
  bool DestroyWindow(HWND window) override { return Api::DestroyWindow(window); }
  bool IsWindow(HWND window) override { return Api::IsWindow(window); }
  HWND GetParent(HWND window) override { return Api::GetParent(window); }
  std::wstring GetClassName(HWND window) override { return Api::GetClassName(window); }
  void SetUserData(HWND window, intptr_t value) override { Api::SetUserData(window, value); }
  intptr_t GetUserData(HWND window) override { return Api::GetUserData(window); }
  uint32_t GetStyle(HWND window) override { return Api::GetStyle(window); }
  void SetStyle(HWND window, uint32_t style) override { Api::SetStyle(window, style); }
  // These windows need no default handling.
  intptr_t DefaultWindowProc(HWND, uint32_t, uintptr_t, intptr_t) override { return 0; }
  bool SetImageScalingCallback(HWND control, MagImageScalingCallback callback) override {
    return Api::SetImageScalingCallback(control, callback);
  }
  bool SetWindowFilterList(HWND control, uint32_t mode, int count, const HWND* windows) override {
    return Api::SetWindowFilterList(control, mode, count, windows);
  }
  bool SetWindowSource(HWND control, const RECT& source) override {
    return Api::SetWindowSource(control, source);
  }
  DWORD GetCurrentThreadId() override { return Api::GetCurrentThreadId(); }
  bool PostThreadMessage(DWORD threadId, uint32_t message, uintptr_t wParam,
                         intptr_t lParam) override {
    return Api::PostThreadMessage(threadId, message, wParam, lParam);
  }
  bool SetTimer(HWND window, uintptr_t id, uint32_t milliseconds) override {
    return Api::SetTimer(window, id, milliseconds);
  }
  bool KillTimer(HWND window, uintptr_t id) override { return Api::KillTimer(window, id); }
  int GetMessage(Message& message) override { return Api::GetMessage(message); }
  intptr_t DispatchMessage(const Message& message) override {
    return Api::DispatchMessage(message);
  }
};

}  // namespace

IMagnificationSystem& KelMagnificationApi::Own() {
  static OwnMagnification* own = new OwnMagnification();  // never destroyed
  return *own;
}

// The screen is asked on each call and the answer is not kept. Handles from one facility mean
// nothing to the other, so a window must be used with the facility that made it.
IMagnificationSystem& KelMagnificationApi::System() {
  IMagnificationSystem* system = KelPlatform::Screen().Magnification();
  return system ? *system : Own();
}

// Thread ids and the handle counter run on. A thread blocked in GetMessage wakes, finds nothing
// and sleeps again, so ending its loop still takes a kWmQuit.
void KelMagnificationApi::Reset() {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().classes.clear();
  S().windows.clear();
  S().queues.clear();
  S().timers.clear();
  S().failInitialize = false;
  S().failCallback = false;
  S().lastFilter.clear();
  S().filterCalls = 0;
  S().sources = 0;
  S().initialised = 0;
  S().posted.notify_all();
}

}  // namespace kelcast
