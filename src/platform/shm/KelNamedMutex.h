// A named mutex across processes: a POSIX named semaphore with the count 1,
// or on Windows a named mutex (CreateMutexW, "Local\" + the mapped name).
// Lock waits with a deadline so a holder that died cannot hang us forever (on
// Windows its death hands the mutex on at once). Unlock only after a
// successful Lock, on the thread that locked; on Windows the thread that
// holds it may lock it again (one Unlock per Lock).
#pragma once

#include <memory>
#include <string>

namespace kelcast {

class KelNamedMutex {
 public:
  // Opens the mutex or makes it (unlocked). Null on failure (logged).
  static std::unique_ptr<KelNamedMutex> Create(const std::string& name);
  // Null when it does not exist.
  static std::unique_ptr<KelNamedMutex> Open(const std::string& name);
  static bool Unlink(const std::string& name);

  ~KelNamedMutex();
  KelNamedMutex(const KelNamedMutex&) = delete;
  KelNamedMutex& operator=(const KelNamedMutex&) = delete;

  // False when the deadline passed (or on an error).
  [[nodiscard]] bool Lock(int timeoutMs);
  void Unlock();

 private:
  explicit KelNamedMutex(void* sem) : sem_(sem) {}
  void* sem_;  // sem_t*, or the mutex's HANDLE on Windows
};

}  // namespace kelcast
