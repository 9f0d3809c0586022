/*
 * Holds what KelFolder does alike on every system: the ownership of a File's handle and the search
 * for a free name. CreateUnique() passes one candidate after another to the system's CreateNew()
 * and relies on errno to tell a taken name from a real failure.
 */
#include "platform/file/KelFolder.h"

#include <cerrno>
#include <utility>

namespace kelcast {

KelFolder::File::~File() {
  if (ok()) CloseQuietly(handle_);
}

KelFolder::File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

KelFolder::File& KelFolder::File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (ok()) CloseQuietly(handle_);
    // The source is left with kNone, so only one File ever closes the handle.
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

// Only the last dot counts: "a.tar.gz" with 2 becomes "a.tar (2).gz", and ".profile" with 1
// becomes ".profile (1)".
std::string KelFolder::Numbered(const std::string& name, int n) {
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return stem + " (" + std::to_string(n) + ")" + extension;
}

KelFolder::File KelFolder::CreateUnique(const std::string& name, std::string* used) const {
  if (!ok()) {
    errno = EBADF;
    return File();
  }
  for (int n = 0; n <= kMaxRenames; ++n) {
    const std::string candidate = n == 0 ? name : Numbered(name, n);
    const std::intptr_t handle = CreateNew(candidate);
    if (handle != kNone) {
      *used = candidate;
      return File(handle);
    }
    if (errno != EEXIST) return File();
  }
  errno = EEXIST;
  return File();
}

}  // namespace kelcast
