/*
 * Decides which virtual microphone back end is built: a kind stored by Use wins until UseSetting
 * hands the choice back to the configuration, which is read anew each time.
 */
#include "platform/audio/KelVirtualMicrophoneFactory.h"

#include <atomic>

#include "frame/KelLog.h"
#include "frame/config/KelConfigStore.h"
#include "platform/KelRealPlatform.h"

namespace kelcast {

namespace {
std::atomic<bool> g_chosen{false};
std::atomic<KelVirtualMicrophoneFactory::Kind> g_kind{KelVirtualMicrophoneFactory::Kind::kNone};
}  // namespace

void KelVirtualMicrophoneFactory::Use(Kind kind) {
  // The kind goes in before the flag, so a thread that sees the flag set never reads the initial
  // kNone by mistake.
  g_kind.store(kind);
  g_chosen.store(true);
}

void KelVirtualMicrophoneFactory::UseSetting() { g_chosen.store(false); }

KelVirtualMicrophoneFactory::Kind KelVirtualMicrophoneFactory::Current() {
  if (g_chosen.load()) return g_kind.load();
  const std::string setting = KelConfigStore::Instance().Get(KelConfigKeys::kVirtualMicrophone);
  // Every other value of the setting, an empty one included, means no virtual microphone.
  return setting == KelConfigKeys::kVirtualMicrophonePulse ? Kind::kPulseAudio : Kind::kNone;
}

std::unique_ptr<IKelVirtualMicrophone> KelVirtualMicrophoneFactory::Create() {
  switch (Current()) {
    case Kind::kNone:
      return nullptr;
    case Kind::kPulseAudio: {
      auto microphone = KelRealPlatform::CreateVirtualMicrophone();
      if (!microphone) KEL_LOG(3) << "this build has no PulseAudio back end for the virtual microphone";
      return microphone;
    }
  }
  return nullptr;
}

}  // namespace kelcast
