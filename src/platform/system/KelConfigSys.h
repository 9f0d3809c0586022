// The configuration and system helpers of the maker's tools (all static).
// Values come from KelConfigStore; the shared-data items are real named
// shared-memory objects that another process (or a test) can read.
#pragma once

#include <string>

namespace kelcast {

class KelConfigSys {
 public:
  // Greater than 0 when an extended screen is configured ("ExtendScreen").
  static int GetExtendScreenVaule();
  // Turns the extended-screen setting on or off; `window` is the casting
  // window that asked for it (kept for the companion process).
  static void SetExtendScreen(bool on, int window);
  static int ExtendScreenWindow();
  // Launches / ends the extended-screen companion process (kExtendScreenExe).
  static bool StartExtendScreenExe();
  static void CloseExtendScreenExe();
  // Allows (true) or suppresses (false) the screen saver while casting.
  static void SetScreensAver(bool on);
  static bool ScreenSaverAllowed();
  // "AUTO", "UHD" or "FL".
  static std::wstring GetHDMode();
  static int GetProcessCount(const wchar_t* exeName);
  static bool IsDebugTest();

  // A named text item of kShareDataSize bytes (NUL-terminated text). Returns a
  // handle for SetShareData that lives as long as the process; the same name
  // gives the same handle while the named object exists. Null on failure.
  static void* CreateShareData(wchar_t* name);
  // Writes `text` (cut to kShareDataSize - 1 characters); null arguments are ignored.
  static void SetShareData(void* handle, char* text);

  static constexpr const wchar_t* kExtendScreenExe = L"KelExtendScreen.exe";
  static constexpr unsigned kShareDataSize = 64;
};

}  // namespace kelcast
