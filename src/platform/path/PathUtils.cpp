/*
 * Chooses the data directory: a path from the environment wins outright, otherwise the first
 * default that can be created. PathSystem does the system-specific work, and failures are logged,
 * not returned.
 */
#include "platform/path/PathUtils.h"

#include "frame/KelLog.h"
#include "platform/path/PathSystem.h"

namespace kelcast {

namespace KelUtils {

namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

}  // namespace

std::string PathUtils::GetKelAppPath() {
  const std::string env = PathSystem::GetEnvironment(kAppPathEnv);
  if (!env.empty()) {
    const std::string path = WithoutTrailingSlash(env);
    // A failure is only logged, so the returned directory may not exist.
    if (!PathSystem::MakeDirectories(path)) KEL_LOG(2) << "cannot create " << path;
    return path;  // the caller asked for this one; do not silently move elsewhere
  }
  const std::vector<std::string> candidates = PathSystem::DefaultAppPaths();
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (PathSystem::MakeDirectories(candidates[i])) return candidates[i];
    if (i + 1 < candidates.size()) {
      KEL_LOG(2) << "cannot create " << candidates[i] << ", using " << candidates[i + 1];
    }
  }
  // Reached when no candidate could be created; the last is returned anyway, and the result is
  // empty only without candidates.
  return candidates.empty() ? std::string() : candidates.back();
}

}  // namespace KelUtils

}  // namespace kelcast
