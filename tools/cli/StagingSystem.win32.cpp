/*
 * Makes the staging folder by trying random names until Windows creates one, and makes hard links
 * to fully resolved paths. Paths come in as UTF-8 and are widened for the system calls.
 */
#include "tools/cli/StagingSystem.h"

#include <windows.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "frame/KelUtf8.h"

namespace kelcast {

bool StagingSystem::MakePrivateFolder(const std::string& root, const std::string& prefix,
                                      std::string* folder, std::string* error) {
  std::random_device seed;
  std::mt19937 random(seed());
  // Both ends are included: 0 to 35 covers the 26 letters and 10 digits.
  std::uniform_int_distribution<int> letter(0, 35);
  const char* const kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::wstring base = KelUtf8::ToWide(root + "\\" + prefix);
  // CreateDirectoryW fails on a name that exists: a folder it made is new.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each attempt starts again from the base, so a rejected suffix is not carried into the next
    // name.
    std::wstring name = base;
    for (int i = 0; i < 6; ++i) name += static_cast<wchar_t>(kLetters[letter(random)]);
    if (::CreateDirectoryW(name.c_str(), nullptr)) {
      *folder = KelUtf8::FromWide(name);
      return true;
    }
    const DWORD code = ::GetLastError();
    // Only a name clash is worth another try; other errors, such as a missing root, end the loop
    // at once.
    if (code != ERROR_ALREADY_EXISTS) {
      *error = "cannot make a temporary folder in " + root + ": " +
               std::system_category().message(static_cast<int>(code));
      return false;
    }
  }
  *error = "cannot make a temporary folder in " + root + ": every name tried exists";
  return false;
}

bool StagingSystem::HardLink(const std::string& target, const std::string& link) {
  // CreateHardLinkW links a symbolic link itself: resolve it first.
  std::error_code ec;
  const std::filesystem::path resolved =
      std::filesystem::canonical(std::filesystem::path(KelUtf8::ToWide(target)), ec);
  // canonical also fails when the target does not exist, so that case ends here.
  if (ec) return false;
  return ::CreateHardLinkW(KelUtf8::ToWide(link).c_str(), resolved.wstring().c_str(), nullptr) != 0;
}

}  // namespace kelcast
