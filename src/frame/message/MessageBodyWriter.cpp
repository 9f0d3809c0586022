/*
 * Appends big-endian fields to a byte vector that belongs to the caller, in the encoding
 * MessageBodyReader reads. The first failure is kept and later puts append nothing, so a whole
 * message can be written before Failed is tested once. Bytes written before the failure stay in
 * the vector, which the caller then has to discard.
 */
#include "frame/message/MessageBodyWriter.h"

#include <cstring>

#include "frame/ByteOrder.h"
#include "kelcast/message/MessageWire.h"

namespace kelcast {

void MessageBodyWriter::Fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
}

void MessageBodyWriter::PutU8(uint8_t value) {
  if (!Failed()) out_.push_back(value);
}

void MessageBodyWriter::PutU32(uint32_t value) {
  if (Failed()) return;
  uint8_t bytes[4];
  ByteOrder::PutBigEndian32(bytes, value);
  out_.insert(out_.end(), bytes, bytes + 4);
}

void MessageBodyWriter::PutU64(uint64_t value) {
  if (Failed()) return;
  uint8_t bytes[8];
  ByteOrder::PutBigEndian64(bytes, value);
  out_.insert(out_.end(), bytes, bytes + 8);
}

void MessageBodyWriter::PutString(const char* name, const std::string& value) {
  // Checked before the length is written, so the cast to 32 bits below cannot cut it.
  if (value.size() > MessageWire::kMaxStringSize) {
    Fail(std::string("string ") + name + " longer than 1 MiB");
    return;
  }
  PutU32(static_cast<uint32_t>(value.size()));
  if (!Failed()) out_.insert(out_.end(), value.begin(), value.end());
}

void MessageBodyWriter::Field(const char*, uint8_t& value) { PutU8(value); }
// Negative numbers travel as their two's complement bits, -1 as FF FF FF FF.
void MessageBodyWriter::Field(const char*, int32_t& value) { PutU32(static_cast<uint32_t>(value)); }
void MessageBodyWriter::Field(const char*, uint32_t& value) { PutU32(value); }
void MessageBodyWriter::Field(const char*, int64_t& value) { PutU64(static_cast<uint64_t>(value)); }

void MessageBodyWriter::Field(const char*, double& value) {
  uint64_t bits = 0;
  static_assert(sizeof(bits) == sizeof(value), "f64 is 8 bytes");
  // The bits are sent unchanged, so 1.0 goes out as 3F F0 and six zero bytes.
  std::memcpy(&bits, &value, sizeof(bits));
  PutU64(bits);
}

void MessageBodyWriter::Field(const char* name, std::string& value) { PutString(name, value); }

bool MessageBodyWriter::BeginList(const char* name, uint32_t& count) {
  if (count > MessageWire::kMaxListItems) {
    Fail(std::string("list ") + name + " has more than 65536 items");
    return false;
  }
  PutU32(count);
  // False also when an earlier failure made PutU32 drop the count.
  return !Failed();
}

}  // namespace kelcast
