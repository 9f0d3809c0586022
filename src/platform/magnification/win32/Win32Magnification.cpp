/*
 * Passes the facility's calls on to Windows: windows, timers and messages go straight to the
 * system, while five rendering functions are looked up in magnification.dll at run time.
 * Initialize does the loading, and until that has succeeded the filter, source and callback calls
 * return false. Host windows share one system-level procedure, which forwards each message to the
 * procedure registered for the class. One mutex guards loading and the initialise count, another
 * the class table.
 */
#include "platform/magnification/win32/Win32Magnification.h"

#include <type_traits>

#include "frame/KelLog.h"

namespace kelcast {

// The scaling callback is handed to magnification.dll as it is: its header
// must be the system's MAGIMAGEHEADER, field for field.
static_assert(sizeof(void*) != 4 || sizeof(MAGIMAGEHEADER) == 36,
              "MAGIMAGEHEADER differs from the system's");

namespace {

// Which procedure a host window runs: its class's, stored in the window's
// extra bytes when it is created.
constexpr int kProcSlot = 0;

// Finds the executable or DLL that holds the address, so classes are registered and looked up
// under the module this code is linked into. The reference count is left unchanged, so there is
// nothing to release; on failure the result stays null.
HINSTANCE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(address), &module);
  return module;
}

}  // namespace

Win32Magnification& Win32Magnification::Instance() {
  static Win32Magnification* instance = new Win32Magnification();  // never destroyed
  return *instance;
}

// Loading is tried once per process. Later calls repeat the first outcome and its error text, even
// if the cause has since gone away.
bool Win32Magnification::Load(std::string& error) {
  std::lock_guard<std::mutex> lock(loadMutex_);
  if (loadTried_) {
    error = loadError_;
    return loaded_.load();
  }
  loadTried_ = true;
  // From the system folder only, never from the search path.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // The length is 0 on failure and at least MAX_PATH when the buffer is too small. The margin of
  // 20 covers the 18 characters of "\magnification.dll" and a terminator.
  if (length == 0 || length >= MAX_PATH - 20) {
    loadError_ = "the system folder is unknown";
    error = loadError_;
    return false;
  }
  const std::wstring path = std::wstring(folder, length) + L"\\magnification.dll";
  module_ = LoadLibraryW(path.c_str());
  if (!module_) {
    loadError_ = "magnification.dll cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    error = loadError_;
    return false;
  }
  Api api;
  bool all = true;
  // Goes on after a missing function so that the error names them all, as in "magnification.dll
  // lacks MagInitialize, MagUninitialize".
  auto find = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
        reinterpret_cast<void*>(GetProcAddress(module_, name)));
    if (!fn) {
      loadError_ += std::string(loadError_.empty() ? "" : ", ") + name;
      all = false;
    }
  };
  find(api.initialize, "MagInitialize");
  find(api.uninitialize, "MagUninitialize");
  find(api.setWindowSource, "MagSetWindowSource");
  find(api.setWindowFilterList, "MagSetWindowFilterList");
  find(api.setImageScalingCallback, "MagSetImageScalingCallback");
  if (!all) {
    loadError_ = "magnification.dll lacks " + loadError_;
    error = loadError_;
    return false;
  }
  // The table must be complete before the flag is set: Loaded() tests the flag without the mutex
  // and then hands out a pointer to the table.
  api_ = api;
  loaded_.store(true);
  return true;
}

const Win32Magnification::Api* Win32Magnification::Loaded() {
  return loaded_.load() ? &api_ : nullptr;
}

bool Win32Magnification::Initialize() {
  std::string error;
  if (!Load(error)) {
    KEL_LOG(3) << error << ": privacy capture unavailable";
    return false;
  }
  if (!api_.initialize()) {
    KEL_LOG(3) << "MagInitialize failed (error " << GetLastError()
               << "): privacy capture unavailable";
    return false;
  }
  // Load has released this mutex by now, so taking it again cannot deadlock. Only successful
  // starts are counted.
  std::lock_guard<std::mutex> lock(loadMutex_);
  ++initialised_;
  return true;
}

bool Win32Magnification::Uninitialize() {
  const Api* api = Loaded();
  if (!api) return false;
  {
    // The count is lowered under the lock before the system call, so two threads cannot both use
    // up the same Initialize.
    std::lock_guard<std::mutex> lock(loadMutex_);
    if (initialised_ == 0) return false;
    --initialised_;
  }
  return api->uninitialize() != FALSE;
}

LRESULT CALLBACK Win32Magnification::HostWindowProc(HWND window, UINT message, WPARAM wParam,
                                                    LPARAM lParam) {
  // CreateHostWindow passes the class's procedure as the creation parameter. It is stored before
  // the lookup below, so that procedure already receives WM_NCCREATE and must pass it to
  // DefaultWindowProc or return nonzero, or the window is not created.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, kProcSlot, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  // Messages before WM_NCCREATE (WM_GETMINMAXINFO) find no procedure yet.
  auto proc = reinterpret_cast<WindowProc>(GetWindowLongPtrW(window, kProcSlot));
  if (!proc) return DefWindowProcW(window, message, wParam, lParam);
  return proc(window, message, wParam, lParam);
}

DWORD Win32Magnification::RegisterWindowClass(const std::wstring& name, WindowProc proc) {
  std::lock_guard<std::mutex> lock(classMutex_);
  HostClass& entry = classes_[name];
  // Stored before the check for a repeat, so registering a taken name still changes the procedure
  // for hosts created later. Existing windows keep the one in their slot. A non-null brush marks a
  // class this table has registered.
  entry.proc = proc;
  if (entry.brush) return kErrorClassAlreadyExists;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &HostWindowProc;
  // Reserves room for the one pointer at kProcSlot; without it the procedure could not be stored
  // in the window.
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hInstance = ModuleOf(reinterpret_cast<const void*>(&HostWindowProc));
  wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
  wc.lpszClassName = name.c_str();
  if (RegisterClassExW(&wc) == 0) {
    const DWORD error = GetLastError();
    DeleteObject(wc.hbrBackground);
    // If the system already knows the name, the entry stays, so CreateHostWindow can still find
    // its procedure.
    if (error != kErrorClassAlreadyExists) classes_.erase(name);
    // 0 would read as success to the caller, so a failure without an error code gets a substitute.
    return error == 0 ? ERROR_INVALID_FUNCTION : error;
  }
  entry.brush = wc.hbrBackground;
  return 0;
}

// The entry is dropped only after the system has let go of the class, so a refusal leaves the name
// usable.
bool Win32Magnification::UnregisterWindowClass(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(classMutex_);
  auto it = classes_.find(name);
  if (it == classes_.end()) return false;
  const bool done = UnregisterClassW(
                        name.c_str(), ModuleOf(reinterpret_cast<const void*>(&HostWindowProc))) !=
                    FALSE;
  if (!done) return false;  // a window of the class still exists
  if (it->second.brush) DeleteObject(it->second.brush);
  classes_.erase(it);
  return true;
}

// The lock covers only the lookup, because CreateWindowExW runs the class's procedure before it
// returns, and that may use the registry itself. A rectangle from (100, 50) to (740, 530) gives a
// window of 640 by 480.
HWND Win32Magnification::CreateHostWindow(const std::wstring& className, const RECT& rect) {
  WindowProc proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(classMutex_);
    auto it = classes_.find(className);
    if (it == classes_.end()) return nullptr;
    proc = it->second.proc;
  }
  HWND host = CreateWindowExW(WS_EX_LAYERED, className.c_str(), L"", WS_POPUP | WS_CLIPCHILDREN,
                              rect.left, rect.top, RectWidth(rect), RectHeight(rect),
                              GetDesktopWindow(), nullptr,
                              ModuleOf(reinterpret_cast<const void*>(&HostWindowProc)),
                              reinterpret_cast<void*>(proc));
  if (!host) {
    KEL_LOG(3) << "magnifier host window not created (error " << GetLastError() << ")";
    return nullptr;
  }
  // A layered window is not drawn until its attributes are set; alpha 255 makes it fully opaque.
  SetLayeredWindowAttributes(host, 0, 255, LWA_ALPHA);
  return host;
}

// The "Magnifier" class comes from magnification.dll, so Initialize must have succeeded first. As
// this is a child window, left and top are relative to the host's client area.
HWND Win32Magnification::CreateMagnifierControl(HWND host, const RECT& rect) {
  HWND control = CreateWindowExW(0, L"Magnifier", L"MagnifierWindow", WS_CHILD | WS_VISIBLE,
                                 rect.left, rect.top, RectWidth(rect), RectHeight(rect), host,
                                 nullptr, ModuleOf(reinterpret_cast<const void*>(&HostWindowProc)),
                                 nullptr);
  if (!control) KEL_LOG(3) << "magnifier control not created (error " << GetLastError() << ")";
  return control;
}

bool Win32Magnification::DestroyWindow(HWND window) { return ::DestroyWindow(window) != FALSE; }
bool Win32Magnification::IsWindow(HWND window) { return ::IsWindow(window) != FALSE; }
HWND Win32Magnification::GetParent(HWND window) { return ::GetParent(window); }

std::wstring Win32Magnification::GetClassName(HWND window) {
  wchar_t name[200];
  const int length = ::GetClassNameW(window, name, 200);
  return length > 0 ? std::wstring(name, static_cast<size_t>(length)) : std::wstring();
}

// This slot is separate from the extra bytes holding the procedure, so callers may use it freely.
void Win32Magnification::SetUserData(HWND window, intptr_t value) {
  SetWindowLongPtrW(window, GWLP_USERDATA, static_cast<LONG_PTR>(value));
}

intptr_t Win32Magnification::GetUserData(HWND window) {
  return static_cast<intptr_t>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

uint32_t Win32Magnification::GetStyle(HWND window) {
  return static_cast<uint32_t>(GetWindowLongW(window, GWL_STYLE));
}

// Replaces the whole style, so to change one bit start from GetStyle.
void Win32Magnification::SetStyle(HWND window, uint32_t style) {
  SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
}

intptr_t Win32Magnification::DefaultWindowProc(HWND window, uint32_t message, uintptr_t wParam,
                                               intptr_t lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

bool Win32Magnification::SetImageScalingCallback(HWND control, MagImageScalingCallback callback) {
  const Api* api = Loaded();
  return api && api->setImageScalingCallback(control, callback) != FALSE;
}

bool Win32Magnification::SetWindowFilterList(HWND control, uint32_t mode, int count,
                                             const HWND* windows) {
  const Api* api = Loaded();
  if (!api || count < 0 || (count > 0 && !windows)) return false;
  return api->setWindowFilterList(control, mode, count, const_cast<HWND*>(windows)) != FALSE;
}

bool Win32Magnification::SetWindowSource(HWND control, const RECT& source) {
  const Api* api = Loaded();
  return api && api->setWindowSource(control, source) != FALSE;
}

// Peeking makes Windows create the thread's message queue; without one, posting to the returned id
// would fail. PM_NOREMOVE leaves waiting messages in place.
DWORD Win32Magnification::GetCurrentThreadId() {
  MSG unused;
  PeekMessageW(&unused, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  return ::GetCurrentThreadId();
}

bool Win32Magnification::PostThreadMessage(DWORD threadId, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam) {
  return threadId != 0 && ::PostThreadMessageW(threadId, message, wParam, lParam) != FALSE;
}

// With no timer function given, ticks arrive as WM_TIMER messages through GetMessage.
bool Win32Magnification::SetTimer(HWND window, uintptr_t id, uint32_t milliseconds) {
  return ::SetTimer(window, id, milliseconds, nullptr) != 0;
}

bool Win32Magnification::KillTimer(HWND window, uintptr_t id) {
  return ::KillTimer(window, id) != FALSE;
}

// On failure the caller's message is left untouched; on quit it is filled in and 0 is returned.
int Win32Magnification::GetMessage(Message& message) {
  MSG msg;
  const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
  if (got == -1) return -1;
  message = Message{msg.hwnd, msg.message, msg.wParam, msg.lParam};
  return got == 0 ? 0 : 1;
}

intptr_t Win32Magnification::DispatchMessage(const Message& message) {
  MSG msg{};
  msg.hwnd = message.window;
  msg.message = message.message;
  msg.wParam = message.wParam;
  msg.lParam = message.lParam;
  // Message carries no time, so the time of the last message this thread fetched is used, which
  // fits when dispatch directly follows GetMessage.
  msg.time = GetMessageTime();
  return ::DispatchMessageW(&msg);
}

}  // namespace kelcast
