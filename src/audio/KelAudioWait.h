// Waits of the audio stages that must not hold back a stop request.
#pragma once

#include <algorithm>

#include "frame/Thread.h"

namespace kelcast {

namespace KelAudioWait {

// Sleeps `ms`, in short steps, returning early once `stage` stops working.
inline void SleepWhileWorking(const Thread& stage, int ms) {
  constexpr int kStepMs = 10;
  while (ms > 0 && stage.Working()) {
    const int step = std::min(ms, kStepMs);
    Thread::Sleep(step);
    ms -= step;
  }
}

// True while `stage` takes frames: it was not asked to stop and its loop has
// not returned. A pusher whose write failed leaves its loop on its own with the
// working flag still set, so the flag alone would keep feeding a dead queue.
inline bool TakesFrames(const Thread& stage) { return stage.Working() && stage.Running(); }

// Waits until `next` has a free place in its queue (it has one consumer and we
// are its one producer, so the place stays free), while both stages work.
// Polling in 5 ms steps lets the producer's own stop, or the end of the next
// stage's loop, end the wait; the queue's own push would wait without a way out.
template <typename Next>
bool WaitForRoom(const Thread& self, const Next& next, int capacity) {
  constexpr int kStepMs = 5;
  while (self.Working() && TakesFrames(next)) {
    if (static_cast<int>(next.QueuedFrames()) < capacity) return true;
    Thread::Sleep(kStepMs);
  }
  return false;
}

}  // namespace KelAudioWait

}  // namespace kelcast
