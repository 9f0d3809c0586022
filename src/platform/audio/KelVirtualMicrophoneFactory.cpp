#include "platform/audio/KelVirtualMicrophoneFactory.h"

#include <atomic>

#include "platform/audio/pulse/PulseVirtualMicrophone.h"

namespace {
std::atomic<KelVirtualMicrophoneFactory::Kind> g_kind{KelVirtualMicrophoneFactory::Kind::kNone};
}

void KelVirtualMicrophoneFactory::Use(Kind kind) { g_kind.store(kind); }

KelVirtualMicrophoneFactory::Kind KelVirtualMicrophoneFactory::Current() { return g_kind.load(); }

std::unique_ptr<IKelVirtualMicrophone> KelVirtualMicrophoneFactory::Create() {
  switch (g_kind.load()) {
    case Kind::kNone:
      return nullptr;
    case Kind::kPulseAudio:
      return std::make_unique<PulseVirtualMicrophone>();
  }
  return nullptr;
}
