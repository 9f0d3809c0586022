#include "platform/kelutils/KelPPTHelper.h"

#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"

bool KelPPTHelper::IsPPTShowing(bool /*foregroundOnly*/) {
  // Only the simulated desktop knows about slide shows so far.
  return KelPlatform::Sim().IsSlideShowShowing();
}
