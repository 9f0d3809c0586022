// Whole-percent progress of one HTTP transfer: reports a percentage only when
// it rose. One transfer, one thread (libcurl's progress callback).
#pragma once

namespace kelcast {

class TransferProgress {
 public:
  // The new percentage (done / total x 100, truncated) when it is greater
  // than the last one reported, else -1. A total of 0 (not known yet) reports nothing.
  int Advance(double done, double total);
  void Reset() { last_ = 0; }
  int Last() const { return last_; }

 private:
  int last_ = 0;
};

}  // namespace kelcast
