/*
 * Implements the cross-process lock with a Windows named mutex, using the same name mapping as the
 * shared memory code. The system tracks the owning thread, so Lock can also succeed by inheriting
 * the mutex from a holder that ended, and Unlock has to run on the thread that locked.
 */
#include "platform/shm/KelNamedMutex.h"

#include <windows.h>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"
#include "platform/shm/KelPosixName.h"

namespace kelcast {

namespace {

std::wstring WindowsName(const std::string& name) {
  // Map's result begins with '/', which substr(1) drops, so "a" without a namespace becomes
  // "Local\kelcast.a". Backslashes in the name have already become '_', as none may follow the
  // prefix.
  return L"Local\\" + KelUtf8::ToWide(KelPosixName::Map(name).substr(1));
}

}  // namespace

std::unique_ptr<KelNamedMutex> KelNamedMutex::Create(const std::string& name) {
  // FALSE leaves a new mutex unowned. If the name exists, the call returns a handle to that mutex.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, WindowsName(name).c_str());
  if (mutex == nullptr) {
    KEL_LOG(3) << "CreateMutexW of " << KelPosixName::Map(name) << " failed: error " << ::GetLastError();
    return nullptr;
  }
  return std::unique_ptr<KelNamedMutex>(new KelNamedMutex(mutex));
}

std::unique_ptr<KelNamedMutex> KelNamedMutex::Open(const std::string& name) {
  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, WindowsName(name).c_str());
  if (mutex == nullptr) return nullptr;
  return std::unique_ptr<KelNamedMutex>(new KelNamedMutex(mutex));
}

// The name lives exactly as long as some handle to it.
bool KelNamedMutex::Unlink(const std::string&) { return true; }

KelNamedMutex::~KelNamedMutex() { ::CloseHandle(static_cast<HANDLE>(sem_)); }

bool KelNamedMutex::Lock(int timeoutMs) {
  // A negative timeout becomes a single try, because -1 cast to DWORD would be INFINITE.
  const DWORD wait = timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs);
  switch (::WaitForSingleObject(static_cast<HANDLE>(sem_), wait)) {
    case WAIT_OBJECT_0:
      return true;
    case WAIT_ABANDONED:
      // Ours now; what the dead holder guarded may be half written.
      KEL_LOG(2) << "named mutex taken over from a holder that ended without unlocking";
      return true;
    default:
      return false;
  }
}

void KelNamedMutex::Unlock() { ::ReleaseMutex(static_cast<HANDLE>(sem_)); }

}  // namespace kelcast
