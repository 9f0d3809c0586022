/*
 * Passes the slide-show question straight on to the platform's window system.
 */
#include "platform/window/KelPPTHelper.h"

#include "platform/KelPlatform.h"

namespace kelcast {

bool KelPPTHelper::IsPPTShowing(bool /*foregroundOnly*/) {
  return KelPlatform::Windows().IsSlideShowShowing();
}

}  // namespace kelcast
