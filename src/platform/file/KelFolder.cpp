#include "platform/file/KelFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelcast {

KelFolder::KelFolder(const std::string& path) : path_(path) {
  fd_ = path_.empty() ? -1 : ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) openError_ = path_.empty() ? ENOENT : errno;
}

KelFolder::~KelFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string KelFolder::Numbered(const std::string& name, int n) {
  const size_t dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? name.substr(0, dot) : name;
  const std::string extension = hasExtension ? name.substr(dot) : std::string();
  return stem + " (" + std::to_string(n) + ")" + extension;
}

int KelFolder::CreateUnique(const std::string& name, std::string* used) const {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  for (int n = 0; n <= kMaxRenames; ++n) {
    const std::string candidate = n == 0 ? name : Numbered(name, n);
    const int fd = ::openat(fd_, candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *used = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool KelFolder::Remove(const std::string& name) const {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

}  // namespace kelcast
