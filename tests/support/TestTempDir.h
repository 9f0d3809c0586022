// A fresh folder for one test under the system's temporary folder, on every
// system, and its removal with everything in it.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace kelcast {

namespace TestTempDir {

// "" when no folder could be made.
inline std::string Make(const std::string& tag) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return "";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir = base / (tag + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(dir, error)) return dir.generic_string();
  }
  return "";
}

inline void Remove(const std::string& dir) {
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

}  // namespace TestTempDir

}  // namespace kelcast
