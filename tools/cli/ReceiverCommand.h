// `kelcast receiver`: the receiver emulator on its own, printing what arrives.
#pragma once

#include <cstdint>

class ReceiverCommand {
 public:
  static int Run(uint16_t port);
};
