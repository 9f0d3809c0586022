// A named mutex across processes, over a POSIX named semaphore with the
// count 1. Lock waits with a deadline so a holder that died cannot hang us
// forever. Unlock only after a successful Lock.
#pragma once

#include <memory>
#include <string>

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
  void* sem_;  // sem_t*
};
