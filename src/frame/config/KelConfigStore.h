// Process-wide key/value configuration, the stand-in for the maker's
// configuration file.
//
// On first use Instance() loads the file named by the environment variable
// KELCAST_CONFIG, if it is set. Every key not present falls back to the
// default its caller passes (the library's defaults are the constants below).
//
// File format: one `key=value` per line; '#' starts a comment line; blank
// lines are ignored; whitespace around keys and values is trimmed. A line
// without '=' or with an empty key is malformed: it is skipped, the rest of
// the file still loads, and the load logs exactly one warning.
//
// Thread-safe: every operation takes the store's mutex; any thread may call.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace kelcast {

namespace KelConfigKeys {
// Extended virtual screen configured when greater than 0.
constexpr const char* kExtendScreen = "ExtendScreen";
constexpr int kExtendScreenDefault = 0;
// "AUTO" (adaptive bitrate), "UHD" or "FL".
constexpr const char* kHDMode = "HDMode";
constexpr const char* kHDModeDefault = "AUTO";
constexpr const char* kHDModeUHD = "UHD";
constexpr const char* kHDModeFL = "FL";
// Debug-test flag, 0 or 1.
constexpr const char* kDebugTest = "DebugTest";
constexpr int kDebugTestDefault = 0;
// Read through ConfigCenter. "LocalPort" is converted to a number by its
// users, so it has a numeric default; "serverIP" is empty when not configured.
constexpr const char* kLocalPort = "LocalPort";
constexpr const char* kLocalPortDefault = "0";
constexpr const char* kServerIP = "serverIP";
// Reference host only: this PC's identifier and the receiver's touch protocol version.
constexpr const char* kPcId = "PcId";
constexpr const char* kTouchVersion = "TouchVersion";
// Largest document offer a receiver holds in memory, in bytes; a larger (or
// negative) offered size is refused when the offer arrives. Both channels
// can hold one at the default in a 32-bit process (2 GiB of address space).
constexpr const char* kDocumentMaxBytes = "DocumentMaxBytes";
constexpr long long kDocumentMaxBytesDefault = 268435456;  // 256 MiB
// Largest download whose offer gives no size, in bytes (an offered size is
// the limit of its own download).
constexpr const char* kDownloadMaxBytes = "DownloadMaxBytes";
constexpr long long kDownloadMaxBytesDefault = 4294967296LL;  // 4 GiB
// Bounds of one downloaded archive's extraction: its total uncompressed
// bytes (never more than the destination's free space less a margin) and
// its number of entries.
constexpr const char* kUnzipMaxBytes = "UnzipMaxBytes";
constexpr long long kUnzipMaxBytesDefault = 4294967296LL;  // 4 GiB
constexpr const char* kUnzipMaxEntries = "UnzipMaxEntries";
constexpr long long kUnzipMaxEntriesDefault = 65535;
// Loopback ports of the PC's virtual camera and virtual audio drivers.
constexpr const char* kCameraDriverPort = "CameraDriverPort";
constexpr int kCameraDriverPortDefault = 3755;
constexpr const char* kAudioDriverPort = "AudioDriverPort";
constexpr int kAudioDriverPortDefault = 40107;
// "pulseaudio" also offers the BYOD microphone as a PulseAudio source; empty: not.
constexpr const char* kVirtualMicrophone = "VirtualMicrophone";
constexpr const char* kVirtualMicrophonePulse = "pulseaudio";
// Environment variable naming the file loaded on first use.
constexpr const char* kConfigEnv = "KELCAST_CONFIG";
}  // namespace KelConfigKeys

class KelConfigStore {
 public:
  // On first use loads the file named by env KELCAST_CONFIG (if set).
  static KelConfigStore& Instance();

  std::string Get(const std::string& key, const std::string& fallback = "") const;
  // Fallback when the key is missing or its value is not a whole number.
  int GetInt(const std::string& key, int fallback) const;
  // 1/0, true/false, yes/no (any case); fallback for anything else.
  bool GetBool(const std::string& key, bool fallback) const;
  void Set(const std::string& key, const std::string& value);
  // Replaces the values with the file's. False on a missing file or when any
  // line is malformed (the well-formed lines are still loaded).
  bool LoadFile(const std::string& path);
  // Forgets every value, so the callers' defaults apply again.
  void Reset();

  KelConfigStore(const KelConfigStore&) = delete;
  KelConfigStore& operator=(const KelConfigStore&) = delete;

 private:
  KelConfigStore() = default;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;  // guarded by mutex_
};

}  // namespace kelcast
