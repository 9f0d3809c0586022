/*
 * Implements the extractor's file operations with the wide Win32 calls, converting each UTF-8 path
 * on the way in and using the HANDLE itself as the opaque file pointer. CreateEntryFile opens
 * first and then inspects the open handle, so the object that was checked is the one written to.
 */
#include "transfer/Unzipper.h"

#include <windows.h>

#include <algorithm>

#include "frame/KelUtf8.h"

namespace kelcast {

namespace zipper {
namespace {

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

// A symbolic link or junction: writing through it could land anywhere.
bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

}  // namespace

bool Unzipper::MakeFolder(const std::string& path) {
  const std::wstring wide = KelUtf8::ToWide(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (::CreateDirectoryW(wide.c_str(), nullptr)) return true;
    // Something else may have made the name between the query and this call. That is no failure
    // yet, since the second look decides whether a plain folder stands there.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    attributes = ::GetFileAttributesW(wide.c_str());  // made meanwhile: look again
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  }
  // A junction carries the directory attribute too, so that attribute alone would let it pass.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !IsReparsePoint(attributes);
}

long long Unzipper::FreeBytes(const std::string& path, std::string* why) {
  ULARGE_INTEGER available{};
  // This output is the space available to the calling user, which a disk quota can make smaller
  // than the volume's free space.
  if (!::GetDiskFreeSpaceExW(KelUtf8::ToWide(path).c_str(), &available, nullptr, nullptr)) {
    *why = ErrorText(::GetLastError());
    return -1;
  }
  return static_cast<long long>(std::min<unsigned long long>(available.QuadPart, 1ULL << 62));
}

void* Unzipper::CreateEntryFile(const std::string& path, bool replace, bool* exists,
                                std::string* why) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target;
  // without `replace`, CREATE_NEW fails on any name already there, link or not.
  HANDLE file = ::CreateFileW(KelUtf8::ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              replace ? OPEN_ALWAYS : CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Fetched at once, because later system calls can overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    *why = ErrorText(error);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // With OPEN_ALWAYS the open succeeds on an existing link, and this check is what turns it away,
  // before anything has been cut or written.
  if (!::GetFileInformationByHandle(file, &info) || IsReparsePoint(info.dwFileAttributes)) {
    *why = "a link stands at its place";
    ::CloseHandle(file);
    return nullptr;
  }
  // OPEN_ALWAYS keeps the old content. The file pointer is still at 0, so this cuts the file to
  // nothing; otherwise 10 new bytes over an old file of 100 would leave 90 old ones behind. It
  // follows the link check so that a refused file is left as it was.
  if (replace && !::SetEndOfFile(file)) {
    *why = ErrorText(::GetLastError());
    ::CloseHandle(file);
    return nullptr;
  }
  return file;
}

bool Unzipper::WriteEntryFile(void* file, const char* data, size_t bytes, std::string* why) {
  for (size_t done = 0; done < bytes;) {
    // WriteFile takes a 32-bit count, so larger buffers go out in chunks of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes - done, 1u << 30));
    DWORD wrote = 0;
    // A successful call that wrote nothing counts as a failure, since done would not advance and
    // the loop would not end.
    if (!::WriteFile(static_cast<HANDLE>(file), data + done, chunk, &wrote, nullptr) || wrote == 0) {
      *why = ErrorText(::GetLastError());
      return false;
    }
    done += wrote;
  }
  return true;
}

void Unzipper::CloseEntryFile(void* file) { ::CloseHandle(static_cast<HANDLE>(file)); }

void Unzipper::RemoveEntryFile(const std::string& path) {
  ::DeleteFileW(KelUtf8::ToWide(path).c_str());
}

}  // namespace zipper

}  // namespace kelcast
