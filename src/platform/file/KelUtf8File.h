// Files by UTF-8 paths, the library's form for every path: the system's
// narrow calls where it takes UTF-8 names; on Windows, whose narrow calls
// read the ANSI code page (a name outside it would not open), the wide ones.
// Malformed bytes become U+FFFD there; nothing throws.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace kelcast {

namespace KelUtf8File {
// As std::fopen; null with errno set.
std::FILE* Open(const std::string& path, const char* mode);
// The path for std::filesystem.
std::filesystem::path PathOf(const std::string& path);
}  // namespace KelUtf8File

}  // namespace kelcast
