// The size and count limits of the document receiver and the HTTP file
// exchange, read from the configuration on every call so that a changed
// setting applies to the next transfer (keys and defaults in KelConfigKeys).
//
// Stateless; any thread.
#pragma once

namespace kelcast {

class TransferLimits {
 public:
  // "DocumentMaxBytes": the largest document offer one receiver holds.
  static long long DocumentMaxBytes();
  // "DownloadMaxBytes": the largest download whose offer gives no size.
  static long long DownloadMaxBytes();
  // "UnzipMaxBytes" and "UnzipMaxEntries": the bounds of one extraction.
  static long long UnzipMaxBytes();
  static long long UnzipMaxEntries();

  // The setting `key` when it is a whole non-negative number; otherwise
  // (with a warning when it is set) `fallback`.
  static long long Read(const char* key, long long fallback);

  TransferLimits() = delete;
};

}  // namespace kelcast
