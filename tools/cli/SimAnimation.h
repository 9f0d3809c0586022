// Something moving on the simulated desktop, so that a cast shows motion: a
// striped window bouncing across the primary screen, moved every 20 ms by
// its own thread, its colour shifting as it goes, the pointer on its middle.
//
// Start sets the primary resolution and creates the window; Stop (and the
// destructor) wakes the thread, joins it and removes the window.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/WinTypes.h"

namespace kelcast {

class SimAnimation {
 public:
  SimAnimation() = default;
  ~SimAnimation();
  SimAnimation(const SimAnimation&) = delete;
  SimAnimation& operator=(const SimAnimation&) = delete;

  void Start(int screenWidth, int screenHeight);
  void Stop();

 private:
  void Run();

  int width_ = 0;
  int height_ = 0;
  HWND window_ = 0;
  std::thread thread_;
  std::mutex mutex_;  // with wake_: guards stop_
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace kelcast
