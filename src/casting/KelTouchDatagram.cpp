/*
 * Admits a datagram as a touch only after its framing, group, action and coordinates have each
 * been checked. The result is written last, so a rejected datagram leaves the caller's Touch as it
 * was.
 */
#include "casting/KelTouchDatagram.h"

#include <cmath>

#include "frame/KelLog.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/SdkControl.h"

namespace kelcast {

bool KelTouchDatagram::Parse(const uint8_t* data, size_t size, Touch* touch) {
  if (!data || !touch) return false;
  SDK_Control::CoordinateMessage message;
  if (!DifferentProtocol::ParseInto(data, size, message) || message.group != kGroup) {
    KEL_LOG(2) << "touch datagram of " << size << " bytes is no touch; dropped";
    return false;
  }
  if (message.command != kTouchDown && message.command != kTouchMove &&
      message.command != kTouchUp) {
    KEL_LOG(2) << "touch action " << int(message.command) << " unknown; dropped";
    return false;
  }
  // NaN compares false with both bounds and would slip through the range tests, hence the finite
  // test. 0 and 1 themselves pass.
  if (!std::isfinite(message.x) || !std::isfinite(message.y) || message.x < 0 || message.x > 1 ||
      message.y < 0 || message.y > 1) {
    KEL_LOG(2) << "touch outside the screen; dropped";
    return false;
  }
  touch->action = message.command;
  touch->x = message.x;
  touch->y = message.y;
  return true;
}

}  // namespace kelcast
