// Text settings of the maker's configuration centre, read from the
// configuration store (see KelConfigStore.h and docs/configuration.md).
#pragma once

#include <string>

namespace kelcast {

class ConfigCenter {
 public:
  // The value of `key` ("LocalPort", "serverIP"). "LocalPort" is "0" when not
  // configured, since its users convert it to a number; other keys are empty.
  static std::string GetConfig(std::string key);
};

}  // namespace kelcast
