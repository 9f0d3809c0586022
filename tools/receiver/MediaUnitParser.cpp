/*
 * Cuts a byte stream into units in two steps: Feed appends bytes and moves complete_ over each
 * unit that is whole, and Next hands out units up to that mark, pointing into buffer_. Next
 * therefore needs no length checks of its own.
 */
#include "tools/receiver/MediaUnitParser.h"

#include "frame/ByteOrder.h"

namespace kelcast {

MediaUnitParser::MediaUnitParser(bool longHeader, uint32_t maxUnitBytes)
    : headerBytes_(longHeader ? kLongHeaderBytes : kShortHeaderBytes),
      maxUnitBytes_(maxUnitBytes) {}

bool MediaUnitParser::Feed(const uint8_t* data, size_t size) {
  if (failed_) return false;
  // Units already returned make room; those not taken yet stay in front.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read_));
  complete_ -= read_;
  read_ = 0;
  buffer_.insert(buffer_.end(), data, data + size);
  while (buffer_.size() - complete_ >= headerBytes_) {
    const uint32_t length = ByteOrder::GetBigEndian32(buffer_.data() + complete_);
    if (length > maxUnitBytes_) {
      failed_ = true;
      refusedLength_ = length;
      break;
    }
    // With 8-byte headers and 20 bytes waiting, a length of 16 finds only 12 payload bytes, so the
    // unit waits; the loop condition keeps this subtraction from going below zero.
    if (buffer_.size() - complete_ - headerBytes_ < length) break;
    complete_ += headerBytes_ + length;
  }
  return !failed_;
}

bool MediaUnitParser::Next(Unit& unit) {
  if (read_ >= complete_) return false;
  const uint8_t* h = buffer_.data() + read_;
  const bool longHeader = headerBytes_ == kLongHeaderBytes;
  unit.length = ByteOrder::GetBigEndian32(h);
  unit.sequence = longHeader ? ByteOrder::GetBigEndian32(h + 4) : 0;
  unit.timeStamp = ByteOrder::GetBigEndian32(h + (longHeader ? 8 : 4));
  unit.payload = h + headerBytes_;
  read_ += headerBytes_ + unit.length;
  return true;
}

}  // namespace kelcast
