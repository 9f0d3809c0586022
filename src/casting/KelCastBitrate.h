// The bitrate figures of the casting service's congestion control and the
// controller's debug file.
//
// Figures are computed in double precision from the encoder's picture size
// (w x h) and truncated toward zero: start rate w*h*3/1024, upper limit twice
// that, lower limit a quarter; the encoder factor for a proposed rate r is
// r*1024/w/h/3 (not truncated). Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kelcast {

class KelCastBitrate {
 public:
  // Rate selecting adaptive bitrate in ChangeBitRate.
  static constexpr double kAdaptiveLevel = 3.0;

  static int StartRate(int width, int height);
  static int UpperLimit(int width, int height);
  static int LowerLimit(int width, int height);
  // 0 when the size is not known yet (no picture encoded).
  static double FactorFor(int rate, int width, int height);

  // "Timestamp: 2026-01-02 03:04:05.006 ," + ctcpLog +
  // " ,EncodeWidth: W ,EncodeHeight: H\n", local time of `wallClockMs`
  // (milliseconds since the Unix epoch).
  static std::string DebugLine(const std::string& ctcpLog, int width, int height,
                               int64_t wallClockMs);
  // The debug file: ctcp.log in the application's data directory.
  static std::string DebugLogPath();
  // Appends `line` to the debug file; false (silently) when it cannot be opened.
  static bool AppendDebugLine(const std::string& line);
};

}  // namespace kelcast
