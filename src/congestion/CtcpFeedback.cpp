/*
 * Packs unit arrival times into one length-prefixed batch and reads such batches back from the
 * front of a byte stream. Encode first finds the earliest time, then filters against it, and only
 * then writes, since length and count stand before the entries. Parse keeps no state between
 * calls: the caller is to drop `consumed` bytes and call again, or add bytes after kNeedMore.
 */
#include "congestion/CtcpFeedback.h"

#include <algorithm>
#include <limits>

namespace kelcast {

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint64_t Get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

std::vector<uint8_t> CtcpFeedback::Encode(const std::vector<Entry>& entries) {
  std::vector<uint8_t> out;
  // Taken over all non-negative times, even those past the kMaxEntries cut, so no offset below can
  // be negative.
  int64_t base = std::numeric_limits<int64_t>::max();
  for (const Entry& e : entries)
    if (e.arrivalUs >= 0) base = std::min(base, e.arrivalUs);
  std::vector<const Entry*> kept;
  for (const Entry& e : entries) {
    if (kept.size() == kMaxEntries) break;
    // The sign test comes first: with both times non-negative the subtraction cannot overflow.
    if (e.arrivalUs < 0 || e.arrivalUs - base > std::numeric_limits<uint32_t>::max()) continue;
    kept.push_back(&e);
  }
  if (kept.empty()) return out;
  const size_t length = kHeaderBytes + kEntryBytes * kept.size();
  out.reserve(length);
  Put16(out, static_cast<uint16_t>(length));
  out.push_back(kVersion);
  out.push_back(static_cast<uint8_t>(kept.size()));
  Put32(out, static_cast<uint32_t>(static_cast<uint64_t>(base) >> 32));
  Put32(out, static_cast<uint32_t>(static_cast<uint64_t>(base)));
  for (const Entry* e : kept) {
    Put32(out, e->sequence);
    Put32(out, static_cast<uint32_t>(e->arrivalUs - base));
  }
  return out;
}

CtcpFeedback::Result CtcpFeedback::Parse(const uint8_t* data, size_t size,
                                         std::vector<Entry>* entries, size_t* consumed) {
  *consumed = 0;
  entries->clear();
  if (size < 2) return Result::kNeedMore;
  const size_t length = static_cast<size_t>(Get(data, 2));
  // Every version keeps the 4 bytes of length, version and count.
  if (length < 4 || length > kMaxBatchBytes) return Result::kBroken;
  if (size < length) return Result::kNeedMore;
  *consumed = length;
  const uint8_t version = data[2];
  const size_t count = data[3];
  // `consumed` is already set here, so the caller can step over the batch. Three entries, for
  // example, need a length of 12 + 8 x 3 = 36.
  if (version != kVersion || count == 0 || length != kHeaderBytes + kEntryBytes * count)
    return Result::kSkipped;
  // Times beyond the signed 64-bit microseconds the controller counts in are
  // no clock's: the whole batch goes.
  constexpr uint64_t kLatest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const uint64_t base = Get(data + 4, 8);
  if (base > kLatest) return Result::kSkipped;
  entries->reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = data + kHeaderBytes + kEntryBytes * i;
    const uint64_t offset = Get(p + 4, 4);
    // Compared by subtraction, so that base + offset is never formed past kLatest. One bad entry
    // also discards those read before it.
    if (offset > kLatest - base) {
      entries->clear();
      return Result::kSkipped;
    }
    Entry e;
    e.sequence = static_cast<uint32_t>(Get(p, 4));
    e.arrivalUs = static_cast<int64_t>(base + offset);
    entries->push_back(e);
  }
  return Result::kBatch;
}

}  // namespace kelcast
