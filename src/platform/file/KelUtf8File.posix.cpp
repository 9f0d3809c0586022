/*
 * Passes UTF-8 paths on unchanged, since POSIX file names are plain bytes.
 */
#include "platform/file/KelUtf8File.h"

namespace kelcast {

std::FILE* KelUtf8File::Open(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::filesystem::path KelUtf8File::PathOf(const std::string& path) { return path; }

}  // namespace kelcast
