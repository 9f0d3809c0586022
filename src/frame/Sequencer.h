// Sequence numbers for control-message requests. One counter per process
// (reach it through Kel::Singleton<Sequencer>), safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelcast {

class Sequencer {
 public:
  Sequencer() = default;
  // Continues after `last` (tests drive the wrap-around with it).
  explicit Sequencer(uint32_t last) : last_(last) {}
  Sequencer(const Sequencer&) = delete;
  Sequencer& operator=(const Sequencer&) = delete;

  // A number different from the previous 2^32 - 2 results. Never 0, so that
  // callers can keep 0 as "no request pending".
  uint32_t CreateSequence();

 private:
  std::atomic<uint32_t> last_{0};
};

}  // namespace kelcast
