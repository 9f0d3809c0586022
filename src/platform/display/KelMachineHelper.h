// Machine settings of the maker's utilities.
#pragma once

namespace kelcast {

class KelMachineHelper {
 public:
  // Asks the compositor to scale for high-DPI screens. Nothing to do on our
  // platforms; the calls are counted so that callers can be checked.
  static void EnableDwmScale();
  static int EnableDwmScaleCalls();
};

}  // namespace kelcast
