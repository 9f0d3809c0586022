// Splits a media port's byte stream into its units. Every unit is a header of
// big-endian u32 fields and the payload behind it: the short header (8 bytes:
// length, time stamp; audio, and video below version 63) or the long one
// (12 bytes: length, sequence, time stamp; video from version 63). Which one
// is told up front, as the receiver knows it from the version it announced.
//
// The parser takes bytes as they arrive, however the TCP segments cut them.
// A header naming more than maxUnitBytes is bad input, seen as soon as the
// header is complete (the payload is never waited for nor allocated): the
// parser stops (Failed(), RefusedLength()) and the caller logs it and closes
// the connection, since a stream with a broken length never resynchronises. Units completed before
// it, even in the same Feed, still come out of Next.
//
// Not thread-safe: one connection's receiving thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelcast {

class MediaUnitParser {
 public:
  static constexpr size_t kShortHeaderBytes = 8;
  static constexpr size_t kLongHeaderBytes = 12;

  struct Unit {
    uint32_t length = 0;
    uint32_t sequence = 0;  // 0 with the short header
    uint32_t timeStamp = 0;
    const uint8_t* payload = nullptr;  // `length` bytes, valid until the next Feed
  };

  MediaUnitParser(bool longHeader, uint32_t maxUnitBytes);

  size_t HeaderBytes() const { return headerBytes_; }
  // Adds received bytes; false once the stream is broken (drain Next first).
  [[nodiscard]] bool Feed(const uint8_t* data, size_t size);
  // The next complete unit, if any.
  bool Next(Unit& unit);
  bool Failed() const { return failed_; }
  // The length that broke the stream; 0 while it is intact.
  uint32_t RefusedLength() const { return refusedLength_; }
  // Bytes received and not yet returned by Next.
  size_t Buffered() const { return buffer_.size() - read_; }

 private:
  const size_t headerBytes_;
  const uint32_t maxUnitBytes_;
  std::vector<uint8_t> buffer_;
  size_t read_ = 0;      // start of the first unit Next has not returned
  size_t complete_ = 0;  // end of the last complete unit
  bool failed_ = false;
  uint32_t refusedLength_ = 0;
};

}  // namespace kelcast
