/*
 * Finds and creates directories through the wide-character Windows API, converting from and to
 * UTF-8 at the edges. A default place the system cannot name is left out, so the list of
 * candidates may be empty.
 */
#include "platform/path/PathSystem.h"

#include <windows.h>
#include <shlobj.h>

#include "frame/KelUtf8.h"

namespace kelcast {

namespace KelUtils {

namespace {

// Stops at three characters so that a drive root such as "C:\" keeps its separator.
std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string PathSystem::GetEnvironment(const char* name) {
  const std::wstring wideName = KelUtf8::ToWide(name);
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return "";
  std::wstring value(size, L'\0');
  // The first call's size counts the terminating NUL, this result does not. A result of `size` or
  // more means the value grew in between, and it is then treated as unset.
  const DWORD written = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  if (written == 0 || written >= size) return "";
  value.resize(written);
  return KelUtf8::FromWide(value);
}

std::vector<std::string> PathSystem::DefaultAppPaths() {
  std::vector<std::string> paths;
  PWSTR folder = nullptr;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder))) {
    paths.push_back(WithoutTrailingSeparator(KelUtf8::FromWide(folder)) + "\\kelcast");
  }
  ::CoTaskMemFree(folder);
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  // A result above MAX_PATH is the size needed, not a length written, so `temp` holds no path
  // then.
  if (n > 0 && n <= MAX_PATH) {
    paths.push_back(WithoutTrailingSeparator(KelUtf8::FromWide(std::wstring(temp, n))) + "\\kelcast");
  }
  return paths;
}

// Every level from the drive or share down; a level that exists is fine.
bool PathSystem::MakeDirectories(const std::string& path) {
  const std::wstring wide = KelUtf8::ToWide(path);
  for (size_t pos = 1; pos <= wide.size(); ++pos) {
    if (pos != wide.size() && wide[pos] != L'\\' && wide[pos] != L'/') continue;
    const std::wstring prefix = wide.substr(0, pos);
    // A bare "C:" means the current directory on that drive, not its root.
    if (prefix.size() == 2 && prefix[1] == L':') continue;  // "C:"
    // An existing level may be refused with another error, such as access denied on a drive root,
    // hence the IsDirectory check.
    if (!::CreateDirectoryW(prefix.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS &&
        !IsDirectory(prefix)) {
      // A share's server and name ("\\server\share") cannot be created; keep going.
      if (wide.rfind(L"\\\\", 0) != 0) return false;
    }
  }
  return IsDirectory(wide);
}

}  // namespace KelUtils

}  // namespace kelcast
