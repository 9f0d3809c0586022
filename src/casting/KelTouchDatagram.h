// One touch datagram from the receiver, checked: a bare DifferentProtocol
// SDK_Control::CoordinateMessage (group 3) whose command is a touch action
// and whose x and y lie in [0, 1] of the primary screen. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelcast/message/MessageRegistry.h"

namespace kelcast {

class KelTouchDatagram {
 public:
  static constexpr uint8_t kGroup = MessageGroup::kControl;
  static constexpr uint8_t kTouchDown = 1;
  static constexpr uint8_t kTouchMove = 2;
  static constexpr uint8_t kTouchUp = 3;

  struct Touch {
    uint8_t action = 0;
    double x = 0;
    double y = 0;
  };

  // False, with one warning line, for anything but a well-formed touch.
  static bool Parse(const uint8_t* data, size_t size, Touch* touch);
};

}  // namespace kelcast
