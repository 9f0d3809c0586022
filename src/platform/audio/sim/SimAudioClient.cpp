/*
 * Imitates a shared-mode engine stream without any thread: the state is worked out on each call by
 * comparing the frames that should have played since Start with the frames the caller has handled.
 * In loopback, GetBuffer renders the next period from the device and ReleaseBuffer moves the
 * position on. In render, GetBuffer lends out space and ReleaseBuffer counts it as queued.
 * Initialize must succeed first and fixes the direction, so calls belonging to the other direction
 * fail.
 */
#include "platform/audio/sim/SimAudioClient.h"

#include <algorithm>

#include "platform/audio/sim/SimAudioDevice.h"

namespace kelcast {

SimAudioClient::SimAudioClient(std::shared_ptr<SimAudioDevice> device)
    : device_(std::move(device)) {}

bool SimAudioClient::Alive() const { return !device_->Failing(); }

bool SimAudioClient::GetDevicePeriod(int64_t* defaultPeriodHns) {
  if (!defaultPeriodHns || !Alive()) return false;
  *defaultPeriodHns = device_->GetConfig().periodHns;
  return true;
}

bool SimAudioClient::GetMixFormat(KelAudioMixFormat* format) {
  if (!format || !Alive()) return false;
  format->channels = device_->GetConfig().channels;
  format->sampleRate = device_->GetConfig().sampleRate;
  format->bitsPerSample = 32;
  format->isFloat = true;
  return true;
}

bool SimAudioClient::Initialize(bool loopback, int64_t bufferDurationHns,
                                const KelAudioMixFormat& format) {
  // A client is set up once; a second call fails and leaves the first setup as it was.
  if (!Alive() || initialised_) return false;
  const auto& cfg = device_->GetConfig();
  // Shared mode takes only the engine's own mix format.
  if (format.channels != cfg.channels || format.sampleRate != cfg.sampleRate ||
      !format.isFloat || format.bitsPerSample != 32) {
    return false;
  }
  loopback_ = loopback;
  channels_ = cfg.channels;
  rate_ = cfg.sampleRate;
  // Durations are in 100 ns units: a period of 100000 at 48000 Hz gives 480 frames.
  periodFrames_ = static_cast<uint32_t>(cfg.periodHns * rate_ / kHnsPerSecond);
  // With a period of zero frames no packet would ever be reported as ready.
  if (periodFrames_ == 0) periodFrames_ = 1;
  // The engine rounds a short request up to a little more than two periods.
  const int64_t wanted = std::max<int64_t>(
      {bufferDurationHns, 2 * cfg.periodHns + cfg.periodHns / 5, cfg.minBufferHns});
  // For a 10 ms period and a request of 0, wanted is 220000, which makes 1056 frames at 48000 Hz.
  bufferFrames_ = static_cast<uint32_t>(wanted * rate_ / kHnsPerSecond);
  // Sized once for the larger of both uses, so the pointers handed out by either GetBuffer stay
  // valid for the client's life.
  packet_.assign(static_cast<size_t>(std::max(periodFrames_, bufferFrames_)) * channels_, 0.0f);
  initialised_ = true;
  return true;
}

bool SimAudioClient::GetBufferSize(uint32_t* frames) {
  if (!frames || !initialised_ || !Alive()) return false;
  *frames = bufferFrames_;
  return true;
}

bool SimAudioClient::Reset() {
  if (!initialised_ || started_ || !Alive()) return false;
  position_ = 0;
  skipped_ = 0;
  pendingFrames_ = 0;
  return true;
}

bool SimAudioClient::Start() {
  if (!initialised_ || started_ || !Alive()) return false;
  started_ = true;
  // Only the clock starts here; position_ is kept, so render frames written before Start count as
  // queued audio.
  startTime_ = Clock::now();
  if (loopback_) device_->CountLoopbackStart();
  return true;
}

bool SimAudioClient::Stop() {
  if (!initialised_) return false;
  started_ = false;
  return true;
}

IKelAudioCaptureClient* SimAudioClient::GetCaptureClient() {
  // The client itself implements the interface, so the pointer lives no longer than the client and
  // is not to be deleted.
  return initialised_ && loopback_ ? static_cast<IKelAudioCaptureClient*>(this) : nullptr;
}

IKelAudioRenderClient* SimAudioClient::GetRenderClient() {
  return initialised_ && !loopback_ ? static_cast<IKelAudioRenderClient*>(this) : nullptr;
}

uint64_t SimAudioClient::ElapsedFrames() const {
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - startTime_).count();
  // 10000 microseconds at 48000 Hz make 480 frames; fractions are cut off.
  return static_cast<uint64_t>(us) * static_cast<uint64_t>(rate_) / 1000000u;
}

bool SimAudioClient::GetNextPacketSize(uint32_t* frames) {
  if (!frames || !loopback_ || !Alive()) return false;
  *frames = 0;
  if (!started_) return true;
  const uint64_t played = ElapsedFrames();
  uint64_t consumed = position_ + skipped_;
  // Skips ahead so that exactly one period is left to fetch. With a buffer of 1056, a period of
  // 480, nothing consumed and 2000 played, 1520 frames are lost and the last 480 are ready.
  if (played > consumed + bufferFrames_) {
    // Overrun: the engine overwrote what nobody fetched in time.
    const uint64_t lost = played - consumed - periodFrames_;
    skipped_ += lost;
    consumed += lost;
    discontinuity_ = true;
  }
  if (played >= consumed + periodFrames_) *frames = periodFrames_;
  return true;
}

bool SimAudioClient::GetBuffer(const float** data, uint32_t* frames, uint32_t* flags,
                               uint64_t* devicePosition) {
  if (!data || !frames || !loopback_ || !started_ || !Alive()) return false;
  uint32_t ready = 0;
  // Asks again rather than relying on the caller's last query, so an overrun since then is
  // accounted for here.
  if (!GetNextPacketSize(&ready) || ready == 0) return false;
  // Lost frames count towards the position, so after an overrun the signal jumps ahead instead of
  // resuming where it stopped.
  device_->Render(position_ + skipped_, ready, packet_.data());
  *data = packet_.data();
  *frames = ready;
  pendingFrames_ = ready;
  if (flags) *flags = discontinuity_ ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
  // The flag marks only the first packet after a gap.
  discontinuity_ = false;
  if (devicePosition) *devicePosition = position_ + skipped_;
  return true;
}

bool SimAudioClient::ReleaseBuffer(uint32_t frames) {
  // Fewer frames than were handed out may be released; the rest come again in the next packet.
  if (!loopback_ || frames > pendingFrames_ || !Alive()) return false;
  position_ += frames;
  pendingFrames_ = 0;
  device_->CountDelivered(frames);
  return true;
}

bool SimAudioClient::GetCurrentPadding(uint32_t* frames) {
  if (!frames || loopback_ || !initialised_ || !Alive()) return false;
  // Nothing drains before Start, so everything written so far is padding.
  const uint64_t played = started_ ? ElapsedFrames() : 0;
  *frames = position_ > played ? static_cast<uint32_t>(position_ - played) : 0;
  // Clock and position restart together; otherwise the next frames written would already count as
  // played.
  if (started_ && played > position_) {
    // Underrun: what was not written in time is lost, not owed.
    startTime_ = Clock::now();
    position_ = 0;
  }
  return true;
}

bool SimAudioClient::GetBuffer(uint32_t frames, float** data) {
  if (!data || loopback_ || !initialised_ || !Alive()) return false;
  uint32_t padding = 0;
  // Only space that is not queued can be lent: with 1056 frames of buffer and 480 queued, up to
  // 576.
  if (!GetCurrentPadding(&padding) || frames > bufferFrames_ - padding) return false;
  *data = packet_.data();
  pendingFrames_ = frames;
  return true;
}

// Only the frame count is used; the samples written into the packet are not passed to the device.
bool SimAudioClient::ReleaseBuffer(uint32_t frames, uint32_t /*flags*/) {
  if (loopback_ || frames > pendingFrames_ || !Alive()) return false;
  position_ += frames;
  pendingFrames_ = 0;
  device_->CountDelivered(frames);
  return true;
}

}  // namespace kelcast
