// What the application's data directory depends on in each system: the
// environment (as UTF-8) and the default places, in order of preference.
// Any thread may call.
#pragma once

#include <string>
#include <vector>

namespace kelcast {

namespace KelUtils {

class PathSystem {
 public:
  // The variable's value as UTF-8; empty when unset.
  static std::string GetEnvironment(const char* name);
  // $HOME/.kelcast then /tmp/kelcast; on Windows the local application-data
  // folder's kelcast then the temporary folder's. UTF-8, no trailing separator.
  static std::vector<std::string> DefaultAppPaths();
  // Creates the directory and its parents; true when it exists afterwards.
  static bool MakeDirectories(const std::string& path);
};

}  // namespace KelUtils

}  // namespace kelcast
