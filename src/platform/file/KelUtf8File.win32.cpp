/*
 * Widens UTF-8 paths for the C runtime and std::filesystem, and the mode too, as _wfopen takes
 * both wide.
 */
#include "platform/file/KelUtf8File.h"

#include <cstdio>

#include "frame/KelUtf8.h"

namespace kelcast {

std::FILE* KelUtf8File::Open(const std::string& path, const char* mode) {
  return ::_wfopen(KelUtf8::ToWide(path).c_str(), KelUtf8::ToWide(mode).c_str());
}

std::filesystem::path KelUtf8File::PathOf(const std::string& path) { return KelUtf8::ToWide(path); }

}  // namespace kelcast
