// The receiver's congestion feedback on the controller's TCP connection: for
// each video unit (by the long header's sequence number) the time it arrived
// at the receiver, a batch every few tens of milliseconds.
//
// One batch, all integers big-endian:
//   offset size
//   0      2    batch length in bytes, this field included (12 + 8 x count in version 1)
//   2      1    version (1)
//   3      1    count of entries (1 to 255)
//   4      8    base: arrival time of the earliest entry, microseconds on the receiver's clock
//   12     8xN  entries: sequence number (4), arrival time - base in microseconds (4)
// The length comes first so that a reader skips a batch of a later version
// whole. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelcast {

class CtcpFeedback {
 public:
  static constexpr uint8_t kVersion = 1;
  static constexpr size_t kHeaderBytes = 12;
  static constexpr size_t kEntryBytes = 8;
  static constexpr size_t kMaxEntries = 255;
  static constexpr size_t kMaxBatchBytes = kHeaderBytes + kEntryBytes * kMaxEntries;

  struct Entry {
    uint32_t sequence = 0;
    int64_t arrivalUs = 0;  // receiver's clock
  };

  enum class Result {
    kBatch,     // a batch was read into `entries`
    kNeedMore,  // the bytes so far are the start of a batch
    kSkipped,   // a whole batch was consumed and dropped (other version, inconsistent)
    kBroken,    // the length field cannot be right: the stream is out of step
  };

  // One batch of the first kMaxEntries entries; negative times and times more
  // than the u32 offsets reach beyond the earliest are left out. Empty when
  // no entry is left.
  static std::vector<uint8_t> Encode(const std::vector<Entry>& entries);
  // Reads the batch at the front of `data`; `consumed` gets its length for
  // kBatch and kSkipped (0 otherwise).
  static Result Parse(const uint8_t* data, size_t size, std::vector<Entry>* entries,
                      size_t* consumed);
};

}  // namespace kelcast
