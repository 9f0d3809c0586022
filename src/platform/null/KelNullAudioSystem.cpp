/*
 * Hands out no audio endpoint; the atomic exchange lets just one of several racing callers log.
 */
#include "platform/null/KelNullAudioSystem.h"

#include "frame/KelLog.h"

namespace kelcast {

std::shared_ptr<IKelAudioEndpoint> KelNullAudioSystem::GetDefaultAudioEndpoint(EDataFlow, ERole) {
  if (!logged_.exchange(true)) KEL_LOG(3) << "no sound back end: " << reason_;
  return nullptr;
}

}  // namespace kelcast
