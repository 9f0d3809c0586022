// What UploadStaging needs from each system: a private temporary folder and a
// hard link that follows a symbolic link to its target. Paths are UTF-8.
// Any thread may call.
#pragma once

#include <string>

namespace kelcast {

class StagingSystem {
 public:
  // Makes a new folder named `prefix` plus a unique suffix inside `root`,
  // which only this user may read (mode 0700; on Windows it inherits the
  // user's temporary folder's access list). Sets `folder`, or `error`.
  [[nodiscard]] static bool MakePrivateFolder(const std::string& root, const std::string& prefix,
                                              std::string* folder, std::string* error);
  // A hard link at `link` to the file `target` names (a symbolic link's
  // target, not the link); false where the file system allows none.
  [[nodiscard]] static bool HardLink(const std::string& target, const std::string& link);
};

}  // namespace kelcast
