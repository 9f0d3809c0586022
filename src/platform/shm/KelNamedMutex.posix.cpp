/*
 * Builds the cross-process lock on a named semaphore whose count is 1 when free and 0 when held.
 * Create and Open reach the same semaphore through KelPosixName::Map, Lock takes the count down
 * and Unlock puts it back. Closing an object neither unlocks the semaphore nor removes its name.
 */
#include "platform/shm/KelNamedMutex.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "frame/KelLog.h"
#include "platform/shm/KelPosixName.h"

namespace kelcast {

std::unique_ptr<KelNamedMutex> KelNamedMutex::Create(const std::string& name) {
  const std::string posixName = KelPosixName::Map(name);
  // Without O_EXCL an existing semaphore is opened as it is; the mode and the count 1 apply only
  // to a new one, so a held lock stays held.
  sem_t* sem = ::sem_open(posixName.c_str(), O_CREAT, 0600, 1);
  if (sem == SEM_FAILED) {
    KEL_LOG(3) << "sem_open of " << posixName << " failed: " << std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<KelNamedMutex>(new KelNamedMutex(sem));
}

std::unique_ptr<KelNamedMutex> KelNamedMutex::Open(const std::string& name) {
  sem_t* sem = ::sem_open(KelPosixName::Map(name).c_str(), 0);
  if (sem == SEM_FAILED) return nullptr;
  return std::unique_ptr<KelNamedMutex>(new KelNamedMutex(sem));
}

bool KelNamedMutex::Unlink(const std::string& name) {
  return ::sem_unlink(KelPosixName::Map(name).c_str()) == 0;
}

KelNamedMutex::~KelNamedMutex() { ::sem_close(static_cast<sem_t*>(sem_)); }

bool KelNamedMutex::Lock(int timeoutMs) {
  timespec deadline{};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  // With 700000000 ns on the clock, 1500 ms gives 1200000000 ns, which carries to 2 s more and
  // 200000000 ns.
  deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (::sem_timedwait(static_cast<sem_t*>(sem_), &deadline) == 0) return true;
    // A signal only restarts the wait; the deadline is absolute, so the total time does not grow.
    if (errno != EINTR) return false;
  }
}

void KelNamedMutex::Unlock() { ::sem_post(static_cast<sem_t*>(sem_)); }

}  // namespace kelcast
