// Constants of the control-message byte encoding. The encoding itself is
// described in DifferentProtocol.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelcast/KelExport.h"

namespace kelcast {

namespace MessageWire {

constexpr uint8_t kMagic0 = 0x4B;  // 'K'
constexpr uint8_t kMagic1 = 0x4D;  // 'M'
// Bytes before headerText's characters: magic, version, group, command,
// sequence, headerArg0, headerArg1 and the text's length.
constexpr size_t kFixedHeaderSize = 2 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
// The smallest message: fixed header, empty text, body length.
constexpr size_t kMinMessageSize = kFixedHeaderSize + 4;
// Framing in front of a message on a stream connection.
constexpr size_t kFrameLengthSize = 4;

constexpr size_t kMaxMessageSize = 16u * 1024 * 1024;  // framing excluded
constexpr size_t kMaxStringSize = 1024u * 1024;
constexpr uint32_t kMaxListItems = 65536;

}  // namespace MessageWire

}  // namespace kelcast
