// Appends fields to a byte vector in the control-message encoding
// (DifferentProtocol.h). Fails, and stops writing, on a string or list over
// the limits, so that we never send what the peer's parser must reject.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelcast/message/MessageFieldVisitor.h"

namespace kelcast {

class MessageBodyWriter : public MessageFieldVisitor {
 public:
  explicit MessageBodyWriter(std::vector<uint8_t>& out) : out_(out) {}

  void Field(const char* name, uint8_t& value) override;
  void Field(const char* name, int32_t& value) override;
  void Field(const char* name, uint32_t& value) override;
  void Field(const char* name, int64_t& value) override;
  void Field(const char* name, double& value) override;
  void Field(const char* name, std::string& value) override;
  bool BeginList(const char* name, uint32_t& count) override;
  bool Reading() const override { return false; }
  bool Failed() const override { return !error_.empty(); }

  // Big-endian raw writes, also used for the header.
  void PutU8(uint8_t value);
  void PutU32(uint32_t value);
  void PutU64(uint64_t value);
  void PutString(const char* name, const std::string& value);

  // Why writing failed; empty while it has not.
  const std::string& Error() const { return error_; }

 private:
  void Fail(const std::string& reason);

  std::vector<uint8_t>& out_;
  std::string error_;
};

}  // namespace kelcast
