// The application's data directory (logs such as the congestion-control
// debug file go there).
#pragma once

#include <string>

namespace kelcast {

namespace KelUtils {

class PathUtils {
 public:
  // KELCAST_APP_PATH when set, else $HOME/.kelcast, else /tmp/kelcast (on
  // Windows the local application-data folder's kelcast, else the temporary
  // folder's); the directory is created when missing. UTF-8, no trailing
  // separator, so callers append "/name" (Windows takes '/' too). Reads the
  // environment on every call.
  static std::string GetKelAppPath();
};

constexpr const char* kAppPathEnv = "KELCAST_APP_PATH";

}  // namespace KelUtils

}  // namespace kelcast
