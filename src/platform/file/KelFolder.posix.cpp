/*
 * Does the folder and file work with POSIX descriptors. The constructor opens the folder once, and
 * CreateNew() and Remove() look names up relative to that descriptor, not through path_. Failures
 * are left in errno, except the constructor's, which is kept in openError_.
 */
#include "platform/file/KelFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kelcast {

KelFolder::KelFolder(const std::string& path) : path_(path) {
  if (path_.empty()) {
    openError_ = ENOENT;
    return;
  }
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    openError_ = errno;
    return;
  }
  handle_ = fd;
}

KelFolder::~KelFolder() {
  if (ok()) ::close(static_cast<int>(handle_));
}

std::intptr_t KelFolder::CreateNew(const std::string& name) const {
  // O_EXCL makes a taken name fail with EEXIST, even if it is a dangling link; CreateUnique()
  // needs that value to go on to the next number.
  const int fd = ::openat(static_cast<int>(handle_), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  return fd < 0 ? kNone : fd;
}

bool KelFolder::Remove(const std::string& name) const {
  if (!ok()) {
    errno = EBADF;
    return false;
  }
  return ::unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0;
}

void KelFolder::CloseQuietly(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

bool KelFolder::File::Write(const char* data, size_t size) {
  if (!ok()) {
    errno = EBADF;
    return false;
  }
  size_t done = 0;
  // One write may take only part of the data: if 4 of 10 bytes went out, the next call starts at
  // data + 4 with 6 left. An interrupted call is repeated from the same place.
  while (done < size) {
    const ssize_t n = ::write(static_cast<int>(handle_), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // No progress without an error could loop forever, so it is reported as EIO.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool KelFolder::File::Close() {
  if (!ok()) {
    errno = EBADF;
    return false;
  }
  // Not retried on EINTR: the descriptor is gone whatever close says.
  return ::close(static_cast<int>(std::exchange(handle_, kNone))) == 0;
}

}  // namespace kelcast
