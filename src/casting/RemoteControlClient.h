// The default-audio switching of the maker's remote-control tool, as a
// stand-in over the platform's audio layer (KelAudioSystemFactory).
//
// While casting, the PC's sound goes to the virtual audio device, whose
// loopback the recorder captures: SetVAudioDefault makes that device the
// default output (when the system has one) and remembers the previous
// default; RestoreDefaultAudio switches back to it. Without a virtual device
// both leave the default alone, so the sound the user hears is what is cast.
//
// A process-wide singleton; every operation is thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace kelcast {

class IKelAudioSystem;

class RemoteControlClient {
 public:
  // Id of the virtual audio device's output endpoint.
  static constexpr const wchar_t* kVirtualAudioDeviceId = L"kel-virtual-audio";

  static RemoteControlClient* Instace();

  void SetVAudioDefault();
  void RestoreDefaultAudio();

  // For tests: calls so far, and whether a previous default is remembered.
  int SetCalls() const;
  int RestoreCalls() const;
  bool Switched() const;

 private:
  RemoteControlClient() = default;

  mutable std::mutex mutex_;  // guards everything below
  std::shared_ptr<IKelAudioSystem> system_;  // the system switched, while switched
  std::wstring previous_;                    // its default before the switch
  int setCalls_ = 0;
  int restoreCalls_ = 0;
};

}  // namespace kelcast
