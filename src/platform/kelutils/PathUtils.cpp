/*
 * Chooses the application's directory and creates it where needed. GetKelAppPath() tries the
 * kAppPathEnv variable, then .kelcast under HOME, then /tmp/kelcast. A failure under HOME moves on
 * to the last choice, while a path from kAppPathEnv is returned even when it could not be created.
 */
#include "platform/kelutils/PathUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "frame/KelLog.h"

namespace KelUtils {

namespace {

// A lone "/" is kept, so the root does not turn into an empty path.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; true when the directory exists afterwards.
bool MakeDirectories(const std::string& path) {
  // Starting at 1 skips the leading slash, which would give an empty prefix. "/a/b" makes "/a" at
  // 2, then "/a/b" at 4, the end.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the type is checked at the
  // end.
  return IsDirectory(path);
}

}  // namespace

std::string PathUtils::GetKelAppPath() {
  const char* env = std::getenv(kAppPathEnv);
  if (env != nullptr && *env != '\0') {
    const std::string path = WithoutTrailingSlash(env);
    if (!MakeDirectories(path)) {
      KEL_LOG(2) << "cannot create " << path << ": " << std::strerror(errno);
    }
    return path;  // the caller asked for this one; do not silently move elsewhere
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    const std::string path = WithoutTrailingSlash(home) + "/.kelcast";
    if (MakeDirectories(path)) return path;
    KEL_LOG(2) << "cannot create " << path << ", using /tmp/kelcast";
  }
  const std::string fallback = "/tmp/kelcast";
  MakeDirectories(fallback);
  return fallback;
}

}  // namespace KelUtils
