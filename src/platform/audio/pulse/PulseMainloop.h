// One connection to a PulseAudio server (or PipeWire's pulse server): a
// threaded main loop and its context, shared by the PulseAudio system, its
// endpoints and their streams.
//
// Every call on Context() and on streams of it is made with the loop locked
// (Lock); the server's callbacks run on the loop's own thread with the lock
// held. Waits are bounded: a server that stops answering makes them fail
// after a few seconds instead of hanging. Destroying it stops the thread;
// whatever holds a pointer to it holds the shared_ptr.
#pragma once

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/thread-mainloop.h>

#include <functional>
#include <memory>
#include <string>

namespace kelcast {

class PulseMainloop {
 public:
  // Server events (subscribed: sinks and the server); run on the loop thread.
  using EventHandler = std::function<void(pa_subscription_event_type_t type, uint32_t index)>;

  // `server` null takes the environment's (PULSE_SERVER or the user's).
  // Null, with `error`, when the server cannot be reached.
  static std::shared_ptr<PulseMainloop> Open(const char* server, const std::string& appName,
                                             std::string& error);
  ~PulseMainloop();
  PulseMainloop(const PulseMainloop&) = delete;
  PulseMainloop& operator=(const PulseMainloop&) = delete;

  class Lock {
   public:
    explicit Lock(PulseMainloop& loop);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PulseMainloop& loop_;
    bool locked_;  // false on the loop's own thread, which already holds it
  };

  // With the lock held:
  pa_context* Context() const { return context_; }
  bool Alive() const;  // the context is ready
  // Waits for a signal from a callback (Signal) or `timeoutMs`; false on
  // time-out or when the context has failed.
  bool Wait(int timeoutMs);
  void Signal();
  // Runs `op` to completion (its callback must call Signal); false on failure
  // or time-out, in which case the operation is cancelled.
  bool Finish(pa_operation* op, int timeoutMs = kTimeoutMs);
  // Set once, before the first event can arrive.
  void SetEventHandler(EventHandler handler) { handler_ = std::move(handler); }
  bool InLoopThread() const;
  const std::string& ServerName() const { return serverName_; }

  static constexpr int kTimeoutMs = 5000;

 private:
  PulseMainloop() = default;
  static void OnState(pa_context* context, void* self);
  static void OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                      void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  EventHandler handler_;  // read on the loop thread only
  std::string serverName_;
};

}  // namespace kelcast
