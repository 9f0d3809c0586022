/*
 * Reports that no real platform exists: Open fails with an explanation, leaving `opened`
 * untouched, and the microphone is null.
 */
#include "platform/KelRealPlatform.h"

namespace kelcast {

namespace KelRealPlatform {

const char* Name() { return ""; }

bool Open(Opened& /*opened*/, std::string& error) {
  error = "this build has no real platform back ends (configured with KEL_PLATFORM=sim)";
  return false;
}

std::unique_ptr<IKelVirtualMicrophone> CreateVirtualMicrophone() { return nullptr; }

}  // namespace KelRealPlatform

}  // namespace kelcast
