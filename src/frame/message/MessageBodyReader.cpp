/*
 * Decodes big-endian fields from a byte range it points into without copying, so the range must
 * outlive the reader. Take is the one place that moves the position, and every read goes through
 * it for its bounds check. Once something has failed, Take refuses, so a caller can run a series
 * of reads and test Failed once at the end.
 */
#include "frame/message/MessageBodyReader.h"

#include <cstring>

#include "frame/ByteOrder.h"
#include "kelcast/message/MessageWire.h"

namespace kelcast {

// The first reason wins, since later ones may merely follow from it. It must not be empty, because
// Failed tests the text.
void MessageBodyReader::Fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
}

bool MessageBodyReader::Take(const char* name, size_t count, const uint8_t*& bytes) {
  if (Failed()) return false;
  // Comparing with the bytes left avoids a sum of position and count, which could wrap around.
  if (count > Remaining()) {
    Fail(std::string("truncated at ") + name);
    return false;
  }
  bytes = data_ + pos_;
  pos_ += count;
  return true;
}

bool MessageBodyReader::Skip(size_t count) {
  const uint8_t* bytes = nullptr;
  return Take("body", count, bytes);
}

bool MessageBodyReader::GetU8(const char* name, uint8_t& value) {
  const uint8_t* bytes = nullptr;
  if (!Take(name, 1, bytes)) return false;
  value = bytes[0];
  return true;
}

bool MessageBodyReader::GetU32(const char* name, uint32_t& value) {
  const uint8_t* bytes = nullptr;
  if (!Take(name, 4, bytes)) return false;
  value = ByteOrder::GetBigEndian32(bytes);
  return true;
}

bool MessageBodyReader::GetU64(const char* name, uint64_t& value) {
  const uint8_t* bytes = nullptr;
  if (!Take(name, 8, bytes)) return false;
  value = ByteOrder::GetBigEndian64(bytes);
  return true;
}

bool MessageBodyReader::GetString(const char* name, std::string& value) {
  uint32_t length = 0;
  if (!GetU32(name, length)) return false;
  // Checked before anything is allocated: the length comes from the peer.
  if (length > MessageWire::kMaxStringSize) {
    Fail(std::string("string ") + name + " longer than 1 MiB");
    return false;
  }
  const uint8_t* bytes = nullptr;
  if (!Take(name, length, bytes)) return false;
  // The explicit length keeps zero bytes inside the text.
  value.assign(reinterpret_cast<const char*>(bytes), length);
  return true;
}

void MessageBodyReader::Field(const char* name, uint8_t& value) { GetU8(name, value); }

void MessageBodyReader::Field(const char* name, int32_t& value) {
  uint32_t raw = 0;
  // The cast restores the sign: FF FF FF FF becomes -1. After a failed read, value stays as it
  // was.
  if (GetU32(name, raw)) value = static_cast<int32_t>(raw);
}

void MessageBodyReader::Field(const char* name, uint32_t& value) { GetU32(name, value); }

void MessageBodyReader::Field(const char* name, int64_t& value) {
  uint64_t raw = 0;
  if (GetU64(name, raw)) value = static_cast<int64_t>(raw);
}

void MessageBodyReader::Field(const char* name, double& value) {
  uint64_t bits = 0;
  // Copies the bit pattern rather than converting a number: 0x3FF0000000000000 becomes 1.0.
  if (GetU64(name, bits)) std::memcpy(&value, &bits, sizeof(value));
}

void MessageBodyReader::Field(const char* name, std::string& value) { GetString(name, value); }

bool MessageBodyReader::BeginList(const char* name, uint32_t& count) {
  // count already holds the number read when a check below refuses it, so callers must test the
  // result before looping.
  if (!GetU32(name, count)) return false;
  if (count > MessageWire::kMaxListItems) {
    Fail(std::string("list ") + name + " has more than 65536 items");
    return false;
  }
  // Every item takes at least one byte, so a count above the bytes left is a
  // lie; refusing it here keeps the items we allocate bounded by the input.
  if (count > Remaining()) {
    Fail(std::string("truncated at ") + name);
    return false;
  }
  return true;
}

}  // namespace kelcast
