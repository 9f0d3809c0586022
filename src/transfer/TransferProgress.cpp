/*
 * Turns byte counts into a whole percentage and passes on increases only: with last_ at 41, a
 * ratio of 42.9 returns 42 and a following 42.1 returns -1.
 */
#include "transfer/TransferProgress.h"

namespace kelcast {

int TransferProgress::Advance(double done, double total) {
  if (total <= 0) {
    return -1;
  }
  const double ratio = done / total * 100.0;
  const int percent = ratio >= 100.0 ? 100 : (ratio <= 0 ? 0 : static_cast<int>(ratio));
  if (percent <= last_) {
    return -1;
  }
  last_ = percent;
  return percent;
}

}  // namespace kelcast
