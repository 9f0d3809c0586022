// The receiver's keys on the casting service: the on-screen keyboard it asks
// the PC to show (command 108) and the presentation keys it sends (command
// 110).
//
// The keyboard is launched through the platform's shell when the last launch
// succeeded (a shell code above 32; 33 before the first), no "osk.exe" runs
// and at least two whole seconds have passed since the last launch (or the
// construction); a clock that went back launches nothing. A failed launch
// stops all later ones for the life of the object. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

namespace kelcast {

class KelCastKeyboard {
 public:
  static constexpr int kMinSeconds = 2;
  // What the launch gives, as the shell's ShellExecuteW does.
  static constexpr int kLaunched = 42;
  static constexpr int kFileNotFound = 2;

  KelCastKeyboard();

  void LaunchOnScreenKeyboard();
  // 0 Esc, 1 left, 2 right; other values do nothing.
  static void PresentationKey(int key);

  int OskResult() const;

 private:
  mutable std::mutex m_mutex;
  int m_oskResult = 33;         // guarded by m_mutex
  int64_t m_oskLastLaunch = 0;  // seconds; guarded by m_mutex
};

}  // namespace kelcast
