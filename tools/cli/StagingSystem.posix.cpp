/*
 * Makes the staging folder and the hard links with POSIX calls. Failure comes back as false; only
 * the folder call also explains it, from errno.
 */
#include "tools/cli/StagingSystem.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kelcast {

bool StagingSystem::MakePrivateFolder(const std::string& root, const std::string& prefix,
                                      std::string* folder, std::string* error) {
  const std::string pattern = root + "/" + prefix + "XXXXXX";
  // mkdtemp writes the unique suffix over the six X's, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    *error = "cannot make a temporary folder in " + root + ": " + std::strerror(errno);
    return false;
  }
  *folder = buffer.data();
  return true;
}

bool StagingSystem::HardLink(const std::string& target, const std::string& link) {
  // Without AT_SYMLINK_FOLLOW, Linux would link the symbolic link itself.
  return linkat(AT_FDCWD, target.c_str(), AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace kelcast
