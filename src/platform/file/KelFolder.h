// A folder that files named by another device are created in: the folder is
// opened once and every file is made relative to its descriptor, so a folder
// renamed or replaced by a link meanwhile is not followed.
//
// CreateUnique never overwrites and never writes through a link: it creates
// with O_EXCL|O_NOFOLLOW, and a name already taken becomes "name (1).ext",
// "name (2).ext", ... up to kMaxRenames (a leading dot does not start an
// extension).
//
// One owner; the const operations may be called from any thread.
#pragma once

#include <string>

namespace kelcast {

class KelFolder {
 public:
  static constexpr int kMaxRenames = 999;

  // Opens `path`; ok() is false (errno kept in openError()) when it is not a
  // folder that can be opened.
  explicit KelFolder(const std::string& path);
  ~KelFolder();
  KelFolder(const KelFolder&) = delete;
  KelFolder& operator=(const KelFolder&) = delete;

  bool ok() const { return fd_ >= 0; }
  int openError() const { return openError_; }
  const std::string& path() const { return path_; }

  // Creates a new, empty file for `name` (one path component) and returns
  // its write-only descriptor, which the caller closes; the name taken is in
  // `used`. -1 with errno set when no file could be created.
  [[nodiscard]] int CreateUnique(const std::string& name, std::string* used) const;
  // Removes the file `name` made by CreateUnique. False with errno set.
  bool Remove(const std::string& name) const;

  // "name (n).ext" for "name.ext".
  static std::string Numbered(const std::string& name, int n);

 private:
  const std::string path_;
  int fd_ = -1;  // O_DIRECTORY descriptor of path_, or -1
  int openError_ = 0;
};

}  // namespace kelcast
