#include "frame/Sequencer.h"

namespace kelcast {

uint32_t Sequencer::CreateSequence() {
  uint32_t next = last_.fetch_add(1, std::memory_order_relaxed) + 1;
  // On wrap-around skip 0: it would look like an unset sequence field.
  while (next == 0) next = last_.fetch_add(1, std::memory_order_relaxed) + 1;
  return next;
}

}  // namespace kelcast
