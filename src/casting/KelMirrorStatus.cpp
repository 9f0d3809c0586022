#include "casting/KelMirrorStatus.h"

#include <nlohmann/json.hpp>

namespace kelcast {

std::string KelMirrorStatus::Json(int type, const std::string& identifier) {
  nlohmann::ordered_json status;
  status["messageId"] = 4;
  status["messageClass"] = kMessageClass;
  status["status"] = type == 1 ? 1 : 0;
  status["identifier"] = identifier;
  // replace: invalid UTF-8 must not throw out of the library.
  return status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelcast
