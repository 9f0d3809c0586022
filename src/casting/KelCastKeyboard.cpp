/*
 * Launches the on-screen keyboard through the platform's shell and maps the receiver's
 * presentation key numbers to key clicks. The result of each launch is kept and decides whether
 * the next one is tried.
 */
#include "casting/KelCastKeyboard.h"

#include "frame/KelClock.h"
#include "casting/KelKeyboardUtils.h"
#include "frame/KelLog.h"
#include "platform/KelPlatform.h"
#include "platform/system/KelConfigSys.h"

namespace kelcast {

KelCastKeyboard::KelCastKeyboard() : m_oskLastLaunch(KelClock::Current().WallSeconds()) {}

void KelCastKeyboard::LaunchOnScreenKeyboard() {
  // Held across the checks and the launch, so two requests at once cannot both pass.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_oskResult <= 32) return;
  if (KelConfigSys::GetProcessCount(L"osk.exe") >= 1) return;
  const int64_t now = KelClock::Current().WallSeconds();
  // With the last launch at 100, a request at 99 or 101 is dropped and one at 102 goes through.
  if (now < m_oskLastLaunch || now - m_oskLastLaunch < kMinSeconds) return;
  m_oskLastLaunch = now;
  // There is no 32-bit file-system redirection to switch off here: the
  // platform's shell starts the program under the name given.
  const bool launched = KelPlatform::Processes().ShellLaunch(L"open", L"osk.exe", L"");
  m_oskResult = launched ? kLaunched : kFileNotFound;
  KEL_LOG(3) << "returnCode" << m_oskResult;
}

void KelCastKeyboard::PresentationKey(int key) {
  switch (key) {
    case 0:
      KelKeyboardUtils::OnEscKeyClicked();
      break;
    case 1:
      KelKeyboardUtils::OnLeftKeyClicked();
      break;
    case 2:
      KelKeyboardUtils::OnRightKeyClicked();
      break;
    default:
      break;
  }
}

int KelCastKeyboard::OskResult() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_oskResult;
}

}  // namespace kelcast
