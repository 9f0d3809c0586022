/*
 * Passes settings to the configuration store and process requests to the platform, and keeps the
 * rest in this process: two atomics and a mutex-guarded map of shared-memory items.
 * CreateShareData has to run first, because SetShareData writes through the raw handle it returns.
 * An item that gets replaced moves to a retired list instead of being freed, so handles to it
 * still point at a live object.
 */
#include "platform/system/KelConfigSys.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "frame/KelLog.h"
#include "frame/config/KelConfigStore.h"
#include "platform/KelPlatform.h"
#include "platform/shm/KelPosixName.h"
#include "platform/shm/KelSharedMemory.h"

namespace kelcast {

namespace {

std::atomic<int> g_extendWindow{0};
std::atomic<bool> g_screenSaver{true};

std::mutex g_shareMutex;
// Never destroyed: the handles given out stay valid until the process ends.
auto* g_shareItems = new std::map<std::string, std::unique_ptr<KelSharedMemory>>();  // guarded by g_shareMutex
auto* g_retiredItems = new std::vector<std::unique_ptr<KelSharedMemory>>();          // guarded by g_shareMutex

// Widens byte by byte without decoding, so it suits ASCII values only.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

int KelConfigSys::GetExtendScreenVaule() {
  return KelConfigStore::Instance().GetInt(KelConfigKeys::kExtendScreen,
                                           KelConfigKeys::kExtendScreenDefault);
}

// The switch goes to the store, but the window number lives only in this process and returns to 0
// when the setting is turned off.
void KelConfigSys::SetExtendScreen(bool on, int window) {
  KelConfigStore::Instance().Set(KelConfigKeys::kExtendScreen, on ? "1" : "0");
  g_extendWindow.store(on ? window : 0);
}

int KelConfigSys::ExtendScreenWindow() { return g_extendWindow.load(); }

bool KelConfigSys::StartExtendScreenExe() {
  const bool ok = KelPlatform::Processes().ShellLaunch(L"open", kExtendScreenExe, L"");
  if (!ok) KEL_LOG(3) << "launching the extended-screen process failed";
  return ok;
}

void KelConfigSys::CloseExtendScreenExe() { KelPlatform::Processes().TerminateProcesses(kExtendScreenExe); }

// Only records the choice for ScreenSaverAllowed to report; no system call is made here.
void KelConfigSys::SetScreensAver(bool on) { g_screenSaver.store(on); }
bool KelConfigSys::ScreenSaverAllowed() { return g_screenSaver.load(); }

std::wstring KelConfigSys::GetHDMode() {
  return Widen(KelConfigStore::Instance().Get(KelConfigKeys::kHDMode, KelConfigKeys::kHDModeDefault));
}

int KelConfigSys::GetProcessCount(const wchar_t* exeName) {
  if (!exeName) return 0;
  return KelPlatform::Processes().CountProcesses(exeName);
}

bool KelConfigSys::IsDebugTest() {
  return KelConfigStore::Instance().GetBool(KelConfigKeys::kDebugTest,
                                            KelConfigKeys::kDebugTestDefault != 0);
}

void* KelConfigSys::CreateShareData(wchar_t* name) {
  if (!name) return nullptr;
  const std::string key = KelPosixName::Map(std::wstring(name));
  std::string narrow;
  // Characters from 0x80 up each become one underscore; the map key is derived from the full wide
  // name instead.
  for (const wchar_t* p = name; *p; ++p) narrow.push_back(*p < 0x80 ? static_cast<char>(*p) : '_');
  // Held from lookup to insertion, so two callers with the same name cannot both create the item.
  std::lock_guard<std::mutex> lock(g_shareMutex);
  auto it = g_shareItems->find(key);
  // Reuse the item while its name still leads to it; once someone removed
  // the name, make it anew (handles given out before stay valid).
  if (it != g_shareItems->end() && KelSharedMemory::Open(narrow)) return it->second.get();
  auto item = KelSharedMemory::Create(narrow, kShareDataSize);
  // Nothing has been moved yet, so a failed creation leaves the old entry in the map.
  if (!item) return nullptr;
  void* handle = item.get();
  // This must precede the assignment below, which would otherwise destroy the old item while
  // handles to it are still in use.
  if (it != g_shareItems->end()) g_retiredItems->push_back(std::move(it->second));
  (*g_shareItems)[key] = std::move(item);
  return handle;
}

void KelConfigSys::SetShareData(void* handle, char* text) {
  if (!handle || !text) return;
  auto* item = static_cast<KelSharedMemory*>(handle);
  // A text of 100 characters is cut to 63, which leaves index 63 for the terminator.
  const size_t n = std::min<size_t>(std::strlen(text), std::min<size_t>(item->Size(), kShareDataSize) - 1);
  std::memcpy(item->Data(), text, n);
  item->Data()[n] = 0;
}

}  // namespace kelcast
