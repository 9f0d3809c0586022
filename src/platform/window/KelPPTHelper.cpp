#include "platform/window/KelPPTHelper.h"

#include "platform/KelPlatform.h"

bool KelPPTHelper::IsPPTShowing(bool /*foregroundOnly*/) {
  return KelPlatform::Windows().IsSlideShowShowing();
}
