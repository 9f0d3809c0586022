/*
 * Forwards each call unchanged to KelPlatform and keeps no state, so both classes always report
 * the same choice.
 */
#include "kelcast/KelPlatformChoice.h"

#include "platform/KelPlatform.h"

namespace kelcast {

bool KelPlatformChoice::Choose(const std::string& name) { return KelPlatform::Choose(name); }

std::string KelPlatformChoice::Chosen() { return KelPlatform::Chosen(); }

std::string KelPlatformChoice::RealName() { return KelPlatform::RealName(); }

}  // namespace kelcast
