// A new, empty folder under the system's temporary folder for one test,
// removed with everything in it when the object goes. Paths are UTF-8 (the
// library's own form) on every system.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace kelcast {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::random_device random;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100 && !ec; ++attempt) {
      const std::filesystem::path candidate =
          base / (prefix + "-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  // The folder, or `name` in it, as UTF-8.
  std::string Utf8() const { return path_.u8string(); }
  std::string Utf8(const std::string& name) const { return (path_ / std::filesystem::u8path(name)).u8string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace kelcast
