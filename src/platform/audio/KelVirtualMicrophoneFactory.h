// The one place that chooses the virtual microphone back end. None by
// default (the virtual audio driver connection is the microphone then);
// PulseAudio makes the BYOD microphone a source every application can
// record (PulseVirtualMicrophone). Until Use is called, the setting
// "VirtualMicrophone" chooses ("pulseaudio"). Any thread.
#pragma once

#include <memory>

#include "platform/audio/IKelVirtualMicrophone.h"

namespace kelcast {

class KelVirtualMicrophoneFactory {
 public:
  enum class Kind { kNone, kPulseAudio };

  static void Use(Kind kind);
  // Back to the setting's choice.
  static void UseSetting();
  static Kind Current();
  // Null for kNone.
  static std::unique_ptr<IKelVirtualMicrophone> Create();
};

}  // namespace kelcast
