// Keeps the process's multithreaded COM apartment alive: a thread of its own
// sits in it from construction to destruction, so that the audio objects a
// WASAPI system holds stay valid whichever threads come and go. The thread
// does nothing else; the destructor wakes and joins it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelcast {

class WasapiApartment {
 public:
  WasapiApartment();
  ~WasapiApartment();
  WasapiApartment(const WasapiApartment&) = delete;
  WasapiApartment& operator=(const WasapiApartment&) = delete;

  // False when the thread could not enter the apartment (COM unusable).
  bool Ok() const { return ok_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool entered_ = false;  // guarded by mutex_
  bool stop_ = false;     // guarded by mutex_
  bool ok_ = false;       // written before the constructor returns
  std::thread thread_;
};

}  // namespace kelcast
