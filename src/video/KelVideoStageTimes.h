// How long each stage of the casting video chain takes per picture, kept for
// the process: the capturer's grab, the transcoder's conversion, the encoder's
// x264 call and the pusher's write (from taking the unit until the socket took
// its last byte). Queue waits between the stages are not in any of them.
//
// Threads: every stage records from its own worker; any thread reads or
// resets. Each stage keeps its most recent kKeep durations, so a long cast
// reports its latest minutes and never grows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelcast {

class KelVideoStageTimes {
 public:
  enum Stage { kGrab, kTranscode, kEncode, kSend, kStageCount };
  static constexpr size_t kKeep = 1u << 16;

  struct Figures {
    uint64_t count = 0;  // durations kept
    double p50Ms = 0;    // nearest rank; 0 when none was kept
    double p95Ms = 0;
  };

  static void Record(Stage stage, int64_t micros);
  static Figures Take(Stage stage);
  // Forgets every duration kept, e.g. when a cast starts.
  static void Reset();
  static const char* Name(Stage stage);
};

}  // namespace kelcast
