// The figures of one cast as the kelcast verbs report them, as text lines or
// as one JSON object (nlohmann-json). Receiver-side figures are those a
// receiver in the same process saw; a sender on its own leaves them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/receiver/AudioStreamReceiver.h"
#include "tools/receiver/VideoStreamReceiver.h"

namespace kelcast {

class CastSummary {
 public:
  struct Stage {
    std::string name;  // grab, transcode, encode, send, wire_to_decoded
    double p50Ms = 0;
    double p95Ms = 0;
  };

  // --- sender side
  uint64_t framesCaptured = 0;
  uint64_t framesEncoded = 0;
  uint64_t framesPushed = 0;
  uint64_t videoBytesSent = 0;
  uint64_t audioFramesSent = 0;
  uint64_t audioBytesSent = 0;
  double castSeconds = 0;   // from StartStream to the end of the cast
  double cpuCores = 0;      // process CPU time over the cast's wall time
  // Per picture, in the chain's order; the receiver adds wire_to_decoded
  // (the unit's last byte in to its picture out). Queue waits are in none.
  std::vector<Stage> stages;

  // --- receiver side (hasReceiver)
  bool hasReceiver = false;
  uint64_t framesDecoded = 0;
  double fps = 0;           // decoded pictures per second, first to last
  double videoKbps = 0;     // received H.264 bytes
  double audioKbps = 0;     // received AAC bytes
  double latencyMsP50 = 0;  // capture stamp to decoded picture
  double latencyMsP95 = 0;
  double firstFrameMs = -1; // Start to the first decoded picture; -1 when none
  double audioSeconds = 0;  // decoded audio
  double videoSeconds = 0;  // capture stamps of the decoded pictures, first to last
  // Audio minus video presentation offset (presentation time minus capture
  // stamp), p50: video is presented when decoded, audio plays continuously
  // from its first frame's arrival, one sample after the other. The drift is
  // the change of that difference over the cast. Both 0 without audio and
  // video (hasAvSync).
  bool hasAvSync = false;
  double avOffsetMs = 0;
  double avDriftMsPerMin = 0;
  std::string mp4;          // written files; empty when not written
  std::string png;

  // Fills the receiver-side figures. `timeBaseMs` is the stream's time base
  // (MediaClock) so capture stamps compare with decode times; `startMs` is
  // when Start was called.
  void TakeReceiver(const VideoStreamReceiver& video, const AudioStreamReceiver& audio,
                    int64_t timeBaseMs, int64_t startMs);

  // The stages' figures in one line ("grab 1.2/1.6, ..."), p50/p95 in ms.
  std::string StagesLine() const;
  std::vector<std::string> Lines() const;
  nlohmann::json Json() const;

  struct AvSync {
    bool known = false;  // false without two audio frames and two pictures
    double offsetMs = 0;
    double driftMsPerMin = 0;
  };
  // The A/V figures from the audio frames as they arrived and the video
  // pictures' offsets (decoded minus capture time) at their decode times (ms).
  static AvSync AvSyncOf(const std::vector<AudioStreamReceiver::Frame>& audio, int64_t timeBaseMs,
                         const std::vector<double>& videoOffsets,
                         const std::vector<double>& videoAt);

  // The p-th percentile (0..100) of `values`, nearest rank; 0 when empty.
  static double Percentile(std::vector<double> values, double p);
  // How y moves with x (x rising): the medians' difference between the last
  // and the first quarter of the points, over x's; 0 with fewer than two.
  static double Slope(const std::vector<double>& x, const std::vector<double>& y);
};

}  // namespace kelcast
