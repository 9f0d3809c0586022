/*
 * Gives the mocked callbacks default actions that record what arrives. Plain callbacks become text
 * and go through Note, which runs the hook and then appends the event; the two frame callbacks go
 * through Read and append a Picture. Both paths store under mutex_ and signal changed_, on which
 * the WaitFor members sleep. The query members return copies, so a test can look at them while
 * callbacks go on arriving.
 */
#include "support/RecordingHostClient.h"

#include <chrono>

namespace kelcast {

namespace {

// Joins the values with commas in brackets: {3, -1} gives "(3,-1)". A bool arrives as 0 or 1, so
// true gives "(1)".
std::string Args(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return "(" + text + ")";
}

}  // namespace

// The actions capture this, so the client must outlive whatever still calls it.
RecordingHostClient::RecordingHostClient(PictureReader reader) : reader_(std::move(reader)) {
  using testing::_;
  ON_CALL(*this, OnStartFailed(_)).WillByDefault([this](int r) { Note("OnStartFailed" + Args({r})); });
  ON_CALL(*this, OnStartRefused101()).WillByDefault([this] { Note("OnStartRefused101"); });
  ON_CALL(*this, OnStartRefused102()).WillByDefault([this] { Note("OnStartRefused102"); });
  ON_CALL(*this, OnStartRefused103()).WillByDefault([this] { Note("OnStartRefused103"); });
  ON_CALL(*this, OnStreamReady()).WillByDefault([this] { Note("OnStreamReady"); });
  ON_CALL(*this, OnPreviewReady()).WillByDefault([this] { Note("OnPreviewReady"); });
  ON_CALL(*this, OnCastWindowClosed()).WillByDefault([this] { Note("OnCastWindowClosed"); });
  ON_CALL(*this, OnStreamQuit(_)).WillByDefault([this](int r) { Note("OnStreamQuit" + Args({r})); });
  ON_CALL(*this, OnTouchBackState(_)).WillByDefault([this](bool on) { Note("OnTouchBackState" + Args({on})); });
  ON_CALL(*this, OnDisplaySizeChanged(_, _)).WillByDefault([this](int w, int h) {
    Note("OnDisplaySizeChanged" + Args({w, h}));
  });
  ON_CALL(*this, OnOrientationChanged()).WillByDefault([this] { Note("OnOrientationChanged"); });
  ON_CALL(*this, OnReverseScreenSize(_, _)).WillByDefault([this](int w, int h) {
    Note("OnReverseScreenSize" + Args({w, h}));
  });
  ON_CALL(*this, OnReverseScreenQuit()).WillByDefault([this] { Note("OnReverseScreenQuit"); });
  ON_CALL(*this, OnReverseStreamClosed()).WillByDefault([this] { Note("OnReverseStreamClosed"); });
  ON_CALL(*this, OnCancelled(_)).WillByDefault([this](int s) { Note("OnCancelled" + Args({s})); });
  // Recorded without its arguments, so a test can match it by name only.
  ON_CALL(*this, OnLocalAddress(_, _)).WillByDefault([this](std::string, int) { Note("OnLocalAddress"); });
  ON_CALL(*this, OnByodDeviceList(_)).WillByDefault([this](const std::list<SDK_Byod::ByodDeviceInfo>* d) {
    {
      // The lock ends with this block because Note takes mutex_ itself and the mutex is not
      // recursive. Storing the devices before the event means that a test woken by the event finds
      // them in Devices().
      std::lock_guard<std::mutex> lock(mutex_);
      devices_.assign(d->begin(), d->end());
    }
    Note("OnByodDeviceList" + Args({static_cast<int>(d->size())}));
  });
  ON_CALL(*this, OnByodStreamState(_, _)).WillByDefault([this](bool v, int s) {
    Note("OnByodStreamState" + Args({v, s}));
  });
  ON_CALL(*this, OnByodVerification(_, _, _)).WillByDefault([this](int r, int v, int a) {
    Note("OnByodVerification" + Args({r, v, a}));
  });
  ON_CALL(*this, OnByodEndRequest(_)).WillByDefault([this](int c) { Note("OnByodEndRequest" + Args({c})); });
  ON_CALL(*this, OnRenderFrame(_, _, _, _)).WillByDefault([this](int w, int h, unsigned char** planes, int* strides) {
    // The reader runs before the lock is taken, so a slow one does not block the query members.
    // Frames bypass Note, so neither the hook nor Events() sees them.
    const Picture p = Read(w, h, planes, strides);
    std::lock_guard<std::mutex> lock(mutex_);
    pictures_.push_back(p);
    changed_.notify_all();
  });
  ON_CALL(*this, OnByodPreviewFrame(_, _, _, _))
      .WillByDefault([this](int w, int h, unsigned char** planes, int* strides) {
        const Picture p = Read(w, h, planes, strides);
        std::lock_guard<std::mutex> lock(mutex_);
        previews_.push_back(p);
        changed_.notify_all();
      });
}

bool RecordingHostClient::Is(const std::string& event, const std::string& what) {
  if (event == what) return true;
  // "OnStartFailed" matches "OnStartFailed(1)" because a bracket follows the name; "OnStream" does
  // not match "OnStreamReady", where an R follows. The size test comes first to keep the index in
  // range.
  return event.size() > what.size() && event.compare(0, what.size(), what) == 0 && event[what.size()] == '(';
}

void RecordingHostClient::SetHook(std::function<void(const std::string&)> hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  hook_ = std::move(hook);
}

void RecordingHostClient::Note(const std::string& event) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex_);
    // The hook is copied so that it runs with no lock held and may itself call SetHook or the
    // query members. A call already under way keeps its copy when SetHook replaces the hook.
    hook = hook_;
  }
  // The event is not in the list yet, so a hook that calls Count does not find the one it is
  // handling.
  if (hook) hook(event);
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
  changed_.notify_all();
}

RecordingHostClient::Picture RecordingHostClient::Read(int width, int height, unsigned char** planes,
                                                       int* strides) const {
  if (reader_) return reader_(width, height, planes, strides);
  Picture p;
  p.width = width;
  p.height = height;
  return p;
}

std::vector<std::string> RecordingHostClient::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

int RecordingHostClient::CountLocked(const std::string& what) const {
  int n = 0;
  for (const auto& e : events_) n += Is(e, what);
  return n;
}

int RecordingHostClient::Count(const std::string& what) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(what);
}

std::string RecordingHostClient::Last(const std::string& what) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (Is(*it, what)) return *it;
  }
  return "";
}

bool RecordingHostClient::WaitForEvent(const std::string& what, int times, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked before sleeping, so events already recorded count. The list is never
  // cleared: to wait for a second event after a first, pass 2 as times.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return CountLocked(what) >= times; });
}

std::vector<RecordingHostClient::Picture> RecordingHostClient::Pictures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pictures_;
}

std::vector<RecordingHostClient::Picture> RecordingHostClient::Previews() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return previews_;
}

bool RecordingHostClient::WaitForPictures(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // changed_ is shared by events, pictures and previews, so a wake-up may be for another kind;
  // each waiter checks its own list again, and the signals use notify_all to reach them all.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pictures_.size() >= count; });
}

bool RecordingHostClient::WaitForPreviews(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return previews_.size() >= count; });
}

std::vector<SDK_Byod::ByodDeviceInfo> RecordingHostClient::Devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each new list replaces the one before; until the first arrives this is empty.
  return devices_;
}

}  // namespace kelcast
