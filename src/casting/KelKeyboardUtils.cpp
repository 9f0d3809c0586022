/*
 * Sends presentation keys as a press followed by a release of the same key, so that no click
 * leaves its key held down in the platform's input layer.
 */
#include "casting/KelKeyboardUtils.h"

#include "platform/KelPlatform.h"

namespace kelcast {

void KelKeyboardUtils::OnEscKeyClicked() { Click(kVkEscape); }
void KelKeyboardUtils::OnLeftKeyClicked() { Click(kVkLeft); }
void KelKeyboardUtils::OnRightKeyClicked() { Click(kVkRight); }

void KelKeyboardUtils::Click(int key) {
  KelInputEvent event;
  event.kind = KelInputEvent::kKey;
  event.code = key;
  event.down = true;
  KelPlatform::Windows().InjectInput(event);
  event.down = false;
  KelPlatform::Windows().InjectInput(event);
}

}  // namespace kelcast
