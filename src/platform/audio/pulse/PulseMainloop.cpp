/*
 * Owns the connection to the sound server and the thread that serves it, and lets other threads
 * wait for its answers. Open connects, starts the thread and waits until the context is ready and
 * change events are subscribed. After that a caller takes Lock, starts an operation and passes it
 * to Finish, which sleeps in Wait until a callback calls Signal or the time runs out. Callbacks
 * run on the loop thread with the lock already held.
 */
#include "platform/audio/pulse/PulseMainloop.h"

#include <pulse/error.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include "frame/KelLog.h"

namespace kelcast {

namespace {

struct Deadline {
  pa_threaded_mainloop* loop = nullptr;
  bool expired = false;
};

// Wakes the waiter just as an answer would; the flag is what tells the two apart.
void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* d = static_cast<Deadline*>(userdata);
  d->expired = true;
  pa_threaded_mainloop_signal(d->loop, 0);
}

}  // namespace

std::shared_ptr<PulseMainloop> PulseMainloop::Open(const char* server, const std::string& appName,
                                                   std::string& error) {
  std::shared_ptr<PulseMainloop> p(new PulseMainloop());
  p->loop_ = pa_threaded_mainloop_new();
  if (!p->loop_) {
    error = "cannot create a PulseAudio main loop";
    return nullptr;
  }
  p->context_ = pa_context_new(pa_threaded_mainloop_get_api(p->loop_), appName.c_str());
  if (!p->context_) {
    error = "cannot create a PulseAudio context";
    return nullptr;
  }
  // Both callbacks are set before connecting, so no state change can slip past unseen.
  pa_context_set_state_callback(p->context_, &PulseMainloop::OnState, p.get());
  pa_context_set_subscribe_callback(p->context_, &PulseMainloop::OnEvent, p.get());
  // The flag keeps libpulse from starting a server of its own when none is running.
  if (pa_context_connect(p->context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = std::string("cannot reach the sound server: ") +
            pa_strerror(pa_context_errno(p->context_));
    return nullptr;
  }
  if (pa_threaded_mainloop_start(p->loop_) < 0) {
    error = "cannot start the PulseAudio main loop thread";
    return nullptr;
  }
  // Declared after `p`, so a failing return unlocks before the destructor stops the thread.
  Lock lock(*p);
  while (true) {
    const pa_context_state_t state = pa_context_get_state(p->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      error = std::string("cannot reach the sound server: ") +
              pa_strerror(pa_context_errno(p->context_));
      return nullptr;
    }
    // The context can become ready just as the timer fires, so the state decides and not the
    // timeout alone.
    if (!p->Wait(kTimeoutMs) && pa_context_get_state(p->context_) != PA_CONTEXT_READY) {
      error = "the sound server did not answer";
      return nullptr;
    }
  }
  const char* name = pa_context_get_server(p->context_);
  p->serverName_ = name ? name : "";
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                        PA_SUBSCRIPTION_MASK_SERVER);
  pa_operation* op = pa_context_subscribe(
      p->context_, mask,
      [](pa_context*, int, void* self) { static_cast<PulseMainloop*>(self)->Signal(); }, p.get());
  if (!p->Finish(op)) {
    error = "the sound server refused change notifications";
    return nullptr;
  }
  return p;
}

PulseMainloop::~PulseMainloop() {
  if (loop_) {
    if (context_) {
      pa_threaded_mainloop_lock(loop_);
      // Disconnecting changes the context's state, which would call back into this object while it
      // is being destroyed.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_threaded_mainloop_unlock(loop_);
    }
    // Called without the lock, because it waits for the loop thread, which may need the lock to
    // finish.
    pa_threaded_mainloop_stop(loop_);
  }
  // The context uses the loop's API, so it is let go before the loop is freed.
  if (context_) pa_context_unref(context_);
  if (loop_) pa_threaded_mainloop_free(loop_);
}

PulseMainloop::Lock::Lock(PulseMainloop& loop)
    : loop_(loop), locked_(!pa_threaded_mainloop_in_thread(loop.loop_)) {
  // Callbacks already hold the lock on the loop thread, where libpulse forbids taking it again, so
  // there this object does nothing.
  if (locked_) pa_threaded_mainloop_lock(loop_.loop_);
}

PulseMainloop::Lock::~Lock() {
  if (locked_) pa_threaded_mainloop_unlock(loop_.loop_);
}

bool PulseMainloop::InLoopThread() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }

bool PulseMainloop::Alive() const {
  return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseMainloop::Signal() { pa_threaded_mainloop_signal(loop_, 0); }

bool PulseMainloop::Wait(int timeoutMs) {
  if (InLoopThread()) return false;  // the loop thread cannot wait for itself
  Deadline deadline;
  deadline.loop = loop_;
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC,
      &OnDeadline, &deadline);
  // Releases the lock while asleep and holds it again on return. Any signal ends the sleep, so
  // true means only that something happened, and callers check their own condition again.
  pa_threaded_mainloop_wait(loop_);
  // Freed before `deadline` leaves the stack, since the timer points to it.
  if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return !deadline.expired && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

bool PulseMainloop::Finish(pa_operation* op, int timeoutMs) {
  if (!op) return false;
  bool ok = true;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    // Each wake-up starts a new timeout, so unrelated signals can stretch the total wait beyond
    // timeoutMs.
    if (!Wait(timeoutMs)) {
      ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
      // Without this, a late answer would write into the caller's local variables after they are
      // gone.
      if (!ok) pa_operation_cancel(op);
      break;
    }
  }
  ok = ok && pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return ok;
}

void PulseMainloop::OnState(pa_context*, void* self) {
  auto* p = static_cast<PulseMainloop*>(self);
  p->Signal();
}

void PulseMainloop::OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index,
                            void* self) {
  auto* p = static_cast<PulseMainloop*>(self);
  if (p->handler_) p->handler_(type, index);
}

}  // namespace kelcast
