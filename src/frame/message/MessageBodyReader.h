// Reads fields from a byte range in the control-message encoding
// (DifferentProtocol.h). Every read is checked against the bytes left and the
// encoding's limits; the first failure is kept and later reads do nothing, so
// a bad length field never leads to a large allocation or a read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kelcast/message/MessageFieldVisitor.h"

namespace kelcast {

class MessageBodyReader : public MessageFieldVisitor {
 public:
  MessageBodyReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  void Field(const char* name, uint8_t& value) override;
  void Field(const char* name, int32_t& value) override;
  void Field(const char* name, uint32_t& value) override;
  void Field(const char* name, int64_t& value) override;
  void Field(const char* name, double& value) override;
  void Field(const char* name, std::string& value) override;
  bool BeginList(const char* name, uint32_t& count) override;
  bool Reading() const override { return true; }
  bool Failed() const override { return !error_.empty(); }

  // Big-endian raw reads, also used for the header. False once failed.
  bool GetU8(const char* name, uint8_t& value);
  bool GetU32(const char* name, uint32_t& value);
  bool GetU64(const char* name, uint64_t& value);
  bool GetString(const char* name, std::string& value);
  bool Skip(size_t count);

  size_t Remaining() const { return size_ - pos_; }
  size_t Position() const { return pos_; }
  // Why reading failed; empty while it has not.
  const std::string& Error() const { return error_; }

 private:
  // Points `bytes` at the next `count` bytes and moves past them.
  bool Take(const char* name, size_t count, const uint8_t*& bytes);
  void Fail(const std::string& reason);

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace kelcast
