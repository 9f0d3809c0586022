// The mirror-status text the casting service sends (group 1, command 66) when
// casting pauses or resumes: one JSON object, keys in this order, no spaces:
//   {"messageId":4,"messageClass":"com.kel.velmira.protocol.flexible.MirrorStatusMessage",
//    "status":1,"identifier":"<the PC's identifier>"}
// status is 1 for type 1 (playing), 0 for any other type. The identifier is a
// JSON string, escaped as JSON requires (bytes that are not UTF-8 become
// U+FFFD), so no identifier can break the object. Stateless; any thread.
#pragma once

#include <string>

namespace kelcast {

class KelMirrorStatus {
 public:
  static constexpr const char* kMessageClass =
      "com.kel.velmira.protocol.flexible.MirrorStatusMessage";

  static std::string Json(int type, const std::string& identifier);
};

}  // namespace kelcast
