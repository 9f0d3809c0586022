/*
 * Turns configuration text into numeric limits. Each getter passes its own key and default to
 * Read, which falls back to the default unless the whole text is a non-negative decimal number
 * that fits a long long.
 */
#include "transfer/TransferLimits.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "frame/KelLog.h"
#include "frame/config/KelConfigStore.h"

namespace kelcast {

long long TransferLimits::Read(const char* key, long long fallback) {
  const std::string text = KelConfigStore::Instance().Get(key);
  if (text.empty()) return fallback;
  char* end = nullptr;
  // strtoll reports overflow through errno and leaves it alone on success, so an older error must
  // be cleared first.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // "12x" leaves end at the x and "abc" leaves it at the start, so both take the fallback. "0" is
  // accepted and means a limit of zero.
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0) {
    KEL_LOG(2) << key << " is not a count: \"" << text << "\", using " << fallback;
    return fallback;
  }
  return value;
}

long long TransferLimits::DocumentMaxBytes() {
  return Read(KelConfigKeys::kDocumentMaxBytes, KelConfigKeys::kDocumentMaxBytesDefault);
}

long long TransferLimits::DownloadMaxBytes() {
  return Read(KelConfigKeys::kDownloadMaxBytes, KelConfigKeys::kDownloadMaxBytesDefault);
}

long long TransferLimits::UnzipMaxBytes() {
  return Read(KelConfigKeys::kUnzipMaxBytes, KelConfigKeys::kUnzipMaxBytesDefault);
}

long long TransferLimits::UnzipMaxEntries() {
  return Read(KelConfigKeys::kUnzipMaxEntries, KelConfigKeys::kUnzipMaxEntriesDefault);
}

}  // namespace kelcast
