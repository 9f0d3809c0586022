/*
 * Turns a picture size into rate figures, and a proposed rate back into an encoder factor relative
 * to the start rate. It also formats and appends the debug lines that record such proposals.
 */
#include "casting/KelCastBitrate.h"

#include <cstdio>
#include <ctime>

#include "platform/path/PathUtils.h"

namespace kelcast {

int KelCastBitrate::StartRate(int width, int height) {
  // 1920x1080 gives 6075; the upper limit is then 12150 and the lower 1518, cut from 1518.75.
  return static_cast<int>(double(width) * double(height) * 3 / 1024);
}

int KelCastBitrate::UpperLimit(int width, int height) {
  return static_cast<int>(double(width) * double(height) * 3 * 2 / 1024);
}

int KelCastBitrate::LowerLimit(int width, int height) {
  return static_cast<int>(double(width) * double(height) * 3 * 0.25 / 1024);
}

double KelCastBitrate::FactorFor(int rate, int width, int height) {
  // Avoids dividing by zero before a size is known.
  if (width <= 0 || height <= 0) return 0;
  // Inverse of StartRate apart from its truncation: at 1920x1080, 6075 gives 1.0 and 12150 gives
  // 2.0.
  return double(rate) * 1024 / double(width) / double(height) / 3;
}

std::string KelCastBitrate::DebugLine(const std::string& ctcpLog, int width, int height,
                                      int64_t wallClockMs) {
  const time_t seconds = static_cast<time_t>(wallClockMs / 1000);
  tm local{};
#ifdef _WIN32
  // The two platform calls take their arguments in opposite order.
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char stamp[64];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.", &local);
  char millis[8];
  // Padded to three digits, so 6 ms reads "006" after the dot that ends the stamp.
  std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(wallClockMs % 1000));
  char size[64];
  std::snprintf(size, sizeof size, " ,EncodeWidth: %d ,EncodeHeight: %d\n", width, height);
  return "Timestamp: " + std::string(stamp, n) + millis + " ," + ctcpLog + size;
}

std::string KelCastBitrate::DebugLogPath() {
  return KelUtils::PathUtils::GetKelAppPath() + "/ctcp.log";
}

bool KelCastBitrate::AppendDebugLine(const std::string& line) {
  // Append mode keeps earlier lines, and binary mode keeps "\n" a single byte on Windows.
  std::FILE* file = std::fopen(DebugLogPath().c_str(), "ab");
  if (!file) return false;
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  std::fclose(file);
  return written;
}

}  // namespace kelcast
