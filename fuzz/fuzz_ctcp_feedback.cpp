// Feeds arbitrary bytes to the congestion controller as the receiver's
// feedback stream: batches are read one after the other as the controller
// reads them, every batch read writes back to the same entries, and the
// estimator fed with them keeps its rate within the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "congestion/CtcpFeedback.h"
#include "congestion/CtcpRateEstimator.h"
#include "frame/KelLog.h"

using namespace kelcast;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KelLog::EnsureInitialised();
  FLAGS_minloglevel = google::GLOG_FATAL;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return -1;
  CtcpRateEstimator estimator;
  estimator.SetLimits(2000, 100);
  estimator.Start(1000, 0);
  for (uint32_t s = 0; s < 64; ++s) estimator.OnSent(s, 500, static_cast<int64_t>(s) * 33000);

  size_t offset = 0;
  int64_t now = 0;
  std::vector<CtcpFeedback::Entry> entries;
  while (offset < size) {
    size_t consumed = 0;
    const CtcpFeedback::Result r = CtcpFeedback::Parse(data + offset, size - offset, &entries, &consumed);
    if (r == CtcpFeedback::Result::kNeedMore || r == CtcpFeedback::Result::kBroken) break;
    if (consumed == 0 || consumed > size - offset) std::abort();
    offset += consumed;
    if (r == CtcpFeedback::Result::kSkipped) continue;
    if (entries.empty() || entries.size() > CtcpFeedback::kMaxEntries) std::abort();

    const std::vector<uint8_t> again = CtcpFeedback::Encode(entries);
    std::vector<CtcpFeedback::Entry> reread;
    size_t rereadBytes = 0;
    if (CtcpFeedback::Parse(again.data(), again.size(), &reread, &rereadBytes) !=
            CtcpFeedback::Result::kBatch ||
        rereadBytes != again.size() || reread.size() != entries.size())
      std::abort();
    for (size_t i = 0; i < entries.size(); ++i)
      if (reread[i].sequence != entries[i].sequence || reread[i].arrivalUs != entries[i].arrivalUs)
        std::abort();

    for (const CtcpFeedback::Entry& e : entries) estimator.OnArrival(e.sequence, e.arrivalUs, now);
    now += 100000;
    estimator.Decide(now);
    const CtcpRateEstimator::Estimate est = estimator.Current();
    if (est.rate < 100 || est.rate > 2000) std::abort();
  }
  return 0;
}
