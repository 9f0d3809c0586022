// The files `kelcast send` hands the upload: the library removes every file
// whose upload the receiver confirmed, so the user's own file never reaches
// it. Each file is staged under its own name (the name the receiver is told)
// in a folder of its own inside one private temporary folder: as a hard link
// where the file system allows (no bytes copied, and removing the link
// leaves the user's file as it was), else as a copy. Unstage removes a staged
// file and its folder; the destructor removes the whole temporary folder and
// whatever is left in it.
//
// One thread. The paths handed out stay valid until Unstage or destruction,
// so the owner outlives every transfer that reads them.
#pragma once

#include <string>

namespace kelcast {

class UploadStaging {
 public:
  // The temporary folder is made inside `root` (the system's temporary
  // folder, TMPDIR, when empty) on the first Stage.
  explicit UploadStaging(std::string root = std::string());
  ~UploadStaging();
  UploadStaging(const UploadStaging&) = delete;
  UploadStaging& operator=(const UploadStaging&) = delete;

  // Stages `file` and sets `staged` to the path to hand over; false with
  // `error` set (nothing left behind) when neither a link nor a copy can be
  // made.
  [[nodiscard]] bool Stage(const std::string& file, std::string* staged, std::string* error);
  // Removes what Stage made for `staged` (if the library left the file).
  void Unstage(const std::string& staged);

  // The private temporary folder; empty before the first Stage.
  const std::string& Folder() const { return folder_; }

 private:
  std::string root_;
  std::string folder_;
  int next_ = 0;  // names each file's folder
};

}  // namespace kelcast
