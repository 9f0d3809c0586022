// A folder that files named by another device are created in: the folder is
// opened once and every file is made relative to what was opened, so a folder
// renamed or replaced by a link meanwhile is not followed. A link given as the
// folder itself is followed, once, when it is opened.
//
// CreateUnique never overwrites and never writes through a link: a name
// already taken (a link among them) becomes "name (1).ext", "name (2).ext",
// ... up to kMaxRenames (a leading dot does not start an extension).
//   POSIX: openat on the folder's descriptor with O_EXCL|O_NOFOLLOW.
//   Windows: the folder is held open without delete sharing, so it cannot be
//   renamed or replaced while this object lives; files are made with
//   CreateFileW(CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT) under the folder's
//   resolved path ("\\?\" form, so no device name such as "CON" is
//   interpreted), and a created file that is a reparse point is closed and
//   refused (EACCES). Names an ordinary Windows path would read otherwise
//   are refused (EINVAL): one holding ':' (a stream of another file), a
//   device name ("CON", "com1.txt"), one ending in '.' or ' '.
//
// Errors are errno values on every system, so callers report them with
// strerror alike: the Windows body translates the system's error codes
// (ERROR_FILE_EXISTS EEXIST, ERROR_ACCESS_DENIED and sharing violations
// EACCES, a missing file or path ENOENT, ERROR_DIRECTORY ENOTDIR, a full
// disk ENOSPC, a bad name EINVAL, an unresolvable link ELOOP, anything else
// EIO).
//
// One owner; the const operations may be called from any thread. A File is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelcast {

class KelFolder {
 public:
  static constexpr int kMaxRenames = 999;

  // A new file made by CreateUnique, open for writing only. Closed when
  // dropped; Close says whether everything reached the file.
  class File {
   public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool ok() const { return handle_ != kNone; }
    // Writes all `size` bytes; false with errno set when not all were.
    [[nodiscard]] bool Write(const char* data, size_t size);
    // False with errno set when the file was not open or closing failed.
    [[nodiscard]] bool Close();

   private:
    friend class KelFolder;
    explicit File(std::intptr_t handle) : handle_(handle) {}

    std::intptr_t handle_ = kNone;  // a descriptor, or a HANDLE on Windows
  };

  // Opens `path`; ok() is false (errno kept in openError()) when it is not a
  // folder that can be opened.
  explicit KelFolder(const std::string& path);
  ~KelFolder();
  KelFolder(const KelFolder&) = delete;
  KelFolder& operator=(const KelFolder&) = delete;

  bool ok() const { return handle_ != kNone; }
  int openError() const { return openError_; }
  const std::string& path() const { return path_; }

  // Creates a new, empty file for `name` (one path component, UTF-8); the
  // name taken is in `used`. A File that is not ok(), with errno set, when no
  // file could be created.
  [[nodiscard]] File CreateUnique(const std::string& name, std::string* used) const;
  // Removes the file `name` made by CreateUnique (closed by then). False with
  // errno set.
  bool Remove(const std::string& name) const;

  // "name (n).ext" for "name.ext".
  static std::string Numbered(const std::string& name, int n);

 private:
  static constexpr std::intptr_t kNone = -1;

  // Creates exactly `name`: the new file's handle, or kNone with errno set
  // (EEXIST when the name is taken).
  std::intptr_t CreateNew(const std::string& name) const;
  static void CloseQuietly(std::intptr_t handle);

  const std::string path_;
  std::intptr_t handle_ = kNone;  // the opened folder (O_DIRECTORY descriptor or HANDLE), or kNone
  int openError_ = 0;
};

}  // namespace kelcast
