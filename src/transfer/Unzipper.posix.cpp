/*
 * Implements the extractor's file operations with POSIX calls, the opaque file pointer carrying a
 * descriptor. ExtractEntry creates a file, writes its chunks, closes it and removes it again if
 * the entry failed.
 */
#include "transfer/Unzipper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelcast {

namespace zipper {

bool Unzipper::MakeFolder(const std::string& path) {
  struct stat st;
  // lstat describes a link itself, so a link to a folder does not count as a folder here; stat
  // would follow it.
  if (lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

long long Unzipper::FreeBytes(const std::string& path, std::string* why) {
  struct statvfs fs;
  if (statvfs(path.c_str(), &fs) != 0) {
    *why = std::strerror(errno);
    return -1;
  }
  // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes.
  const unsigned long long bytes =
      static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
  return static_cast<long long>(std::min<unsigned long long>(bytes, 1ULL << 62));
}

void* Unzipper::CreateEntryFile(const std::string& path, bool replace, bool* exists,
                                std::string* why) {
  // O_EXCL fails on any existing name, links included. O_NOFOLLOW guards only the last part of the
  // path, so the folders above rely on the MakeFolder checks.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) {
    *exists = errno == EEXIST;
    *why = std::strerror(errno);
    return nullptr;
  }
  // Descriptor 0 is valid and would look like a failure, so it travels as 1; the write and close
  // functions subtract the one again.
  return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);  // never null
}

bool Unzipper::WriteEntryFile(void* file, const char* data, size_t bytes, std::string* why) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(file) - 1);
  // write may take fewer bytes than asked, so the loop goes on from done. A call interrupted by a
  // signal is repeated.
  for (size_t done = 0; done < bytes;) {
    const ssize_t wrote = write(fd, data + done, bytes - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      *why = std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

void Unzipper::CloseEntryFile(void* file) {
  ::close(static_cast<int>(reinterpret_cast<intptr_t>(file) - 1));
}

void Unzipper::RemoveEntryFile(const std::string& path) { unlink(path.c_str()); }

}  // namespace zipper

}  // namespace kelcast
