#include "kelcast/message/DataBuffer.h"

#include <utility>

DataBuffer::DataBuffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
