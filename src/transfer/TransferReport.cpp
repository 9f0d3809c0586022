/*
 * Gives each transfer outcome a fixed lower-case word, with "unknown" for a value outside the
 * enumeration.
 */
#include "transfer/TransferReport.h"

namespace kelcast {

const char* ToString(TransferReport::Outcome outcome) {
  switch (outcome) {
    case TransferReport::Outcome::kDone:
      return "done";
    case TransferReport::Outcome::kRefused:
      return "refused";
    case TransferReport::Outcome::kFailed:
      return "failed";
    case TransferReport::Outcome::kAborted:
      return "aborted";
  }
  return "unknown";
}

}  // namespace kelcast
