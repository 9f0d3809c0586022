/*
 * Reads the environment and builds directories with plain POSIX calls; nothing is cached between
 * calls.
 */
#include "platform/path/PathSystem.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kelcast {

namespace KelUtils {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string PathSystem::GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> PathSystem::DefaultAppPaths() {
  std::vector<std::string> paths;
  std::string home = GetEnvironment("HOME");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (!home.empty()) paths.push_back(home + "/.kelcast");
  paths.push_back("/tmp/kelcast");
  return paths;
}

// mkdir -p.
bool PathSystem::MakeDirectories(const std::string& path) {
  // Starting at 1 skips a leading slash: "/a/b" creates "/a", then "/a/b".
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    // EEXIST is also what a plain file gives, so the final IsDirectory decides the result. An
    // empty path skips the loop and fails there.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return IsDirectory(path);
}

}  // namespace KelUtils

}  // namespace kelcast
