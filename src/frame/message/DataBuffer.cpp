/*
 * Moves its argument in, so an rvalue's bytes are not copied.
 */
#include "kelcast/message/DataBuffer.h"

#include <utility>

namespace kelcast {

DataBuffer::DataBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

}  // namespace kelcast
